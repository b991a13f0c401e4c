// Identifier rules of the sign-in form.

export const PHONE_MAX_DIGITS = 15;
export const CODE_MAX_DIGITS = 6;
export const INVITE_MAX = 32;

/** The dial code used for sending: the entry's digits, cut to 4. */
export function dialCode(code: string): string {
  return code.replace(/\D/g, "").slice(0, 4);
}

/** Digits only, without a leading "00"+dial or dial prefix, at most 15 digits. */
export function normalizePhone(input: string, dial: string): string {
  let digits = input.replace(/\D/g, "");
  if (dial) {
    for (const prefix of ["00" + dial, dial]) {
      if (digits.startsWith(prefix) && digits.length > prefix.length) {
        digits = digits.slice(prefix.length);
        break;
      }
    }
  }
  return digits.slice(0, PHONE_MAX_DIGITS);
}

export function isValidPhone(digits: string): boolean {
  return /^\d{6,15}$/.test(digits);
}

export function isValidEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());
}

export function codeDigits(input: string): string {
  return input.replace(/\D/g, "").slice(0, CODE_MAX_DIGITS);
}

export function cleanInvite(input: string): string {
  return input.replace(/[^A-Za-z0-9_-]/g, "").slice(0, INVITE_MAX);
}

/** Complete when the identifier is valid and the code has at least 4 digits. */
export function isFormComplete(identifierValid: boolean, code: string): boolean {
  return identifierValid && code.trim().length >= 4;
}
