// The telephone country codes the service signs in with: the bridge's answer to the
// country-code command and the login form's built-in list.

export interface Country {
  country: string;
  code: string;
}

export const COUNTRY_CODES: readonly Country[] = [
  { country: "Mainland, China", code: "86" },
  { country: "Australia", code: "61" },
  { country: "Canada", code: "1" },
  { country: "United Kingdom", code: "44" },
  { country: "Hong Kong, China", code: "852" },
  { country: "South Korea", code: "82" },
  { country: "Macau, China", code: "853" },
  { country: "Singapore", code: "65" },
  { country: "Taiwan, China", code: "886" },
  { country: "Thailand", code: "66" },
  { country: "United States", code: "1" },
];
