/// <reference types="vite/client" />

interface ImportMetaEnv {
  // Address and token of the development bridge (kelvane-viewer --headless --dev-bridge).
  readonly VITE_KELVANE_BRIDGE_URL?: string;
  readonly VITE_KELVANE_BRIDGE_TOKEN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
