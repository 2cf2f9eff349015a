// Build-time configuration.
export const PRIVACY_POLICY_URL: string =
  import.meta.env.VITE_PRIVACY_POLICY_URL || "https://orevani.app/privacy";
