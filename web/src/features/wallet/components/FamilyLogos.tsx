// Simple marks for the three model families (our own drawings, not the vendors' logos).
export type Family = "gpt" | "claude" | "gemini";

export const FAMILIES: Array<{ id: Family; name: string }> = [
  { id: "gpt", name: "GPT" },
  { id: "claude", name: "Claude" },
  { id: "gemini", name: "Gemini" },
];

export function FamilyLogo({ family, size = 18 }: { family: Family; size?: number }) {
  if (family === "gpt") {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
        <g fill="none" stroke="#10a37f" strokeWidth="2">
          <circle cx="12" cy="12" r="8" />
          <path d="M12 4v16M5 8l14 8M19 8 5 16" strokeWidth="1.4" />
        </g>
      </svg>
    );
  }
  if (family === "claude") {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
        <g stroke="#d97757" strokeWidth="2.4" strokeLinecap="round">
          {[0, 30, 60, 90, 120, 150].map((angle) => (
            <line key={angle} x1="12" y1="3.5" x2="12" y2="20.5" transform={`rotate(${angle} 12 12)`} />
          ))}
        </g>
      </svg>
    );
  }
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <defs>
        <linearGradient id="gemini-mark" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#4b8df8" />
          <stop offset="1" stopColor="#9b72f5" />
        </linearGradient>
      </defs>
      <path d="M12 2c.8 5.3 4.7 9.2 10 10-5.3.8-9.2 4.7-10 10-.8-5.3-4.7-9.2-10-10 5.3-.8 9.2-4.7 10-10z" fill="url(#gemini-mark)" />
    </svg>
  );
}
