// Picks an invite code out of text the user copied (a share link, a bare code, or a
// labelled line such as "Invite code: AB12").
import { INVITE_MAX } from "./phone";

const PARAMS = ["inviteCode", "invite_code", "invitationCode", "invitation_code", "referralCode", "referral_code", "ref", "code"];
const CODE = /^[A-Za-z0-9_-]{4,32}$/;
const LABELLED = /(?:邀请码|(?:invite|invitation|referral)[ _-]?code)[:：=#\s]+([A-Za-z0-9_-]{4,32})/i;

function cleaned(value: string): string | null {
  let decoded = value;
  try {
    decoded = decodeURIComponent(value);
  } catch {
    // keep it undecoded
  }
  const code = decoded.replace(/[^A-Za-z0-9_-]/g, "").slice(0, INVITE_MAX);
  return code.length >= 4 ? code : null;
}

function fromUrl(text: string): string | null | undefined {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  const fragment = new Map<string, string>();
  const hash = url.hash.replace(/^#/, "");
  for (const part of hash.slice(hash.indexOf("?") + 1).split("&")) {
    const [name, value = ""] = part.split("=");
    if (name && !fragment.has(name.toLowerCase())) fragment.set(name.toLowerCase(), value);
  }
  for (const name of PARAMS) {
    const raw = url.searchParams.get(name) ?? fragment.get(name.toLowerCase());
    const code = raw ? cleaned(raw) : null;
    if (code) return code;
  }
  return null;
}

export function findInviteCode(clipboard: string): string | null {
  const text = clipboard.trim();
  if (!text || text.length > 500) return null;
  const viaUrl = fromUrl(text);
  if (viaUrl) return viaUrl;
  if (viaUrl === undefined && CODE.test(text)) return text;
  const labelled = LABELLED.exec(text);
  return labelled ? labelled[1] : null;
}
