// What this build of the web UI can do on its platform. Dynamic window height
// (the panel following its content) is not available here.
export const PLATFORM_CAPABILITIES = Object.freeze({
  autoResizeWindowHeightSupported: false,
  dynamicInputMaxRows: 4,
  clipboardMonitorMaxChars: 10_000,
  safetyMaxChars: 200_000,
});
