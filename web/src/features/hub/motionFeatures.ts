// Motion's layout features (the spring reorder of the rows), loaded on demand.
export { domMax as default } from "motion/react";
