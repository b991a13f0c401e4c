// Branding overlay: filled in separately; intentionally does nothing yet.
