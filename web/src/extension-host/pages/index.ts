// The extension host's pages of the main window.
export { ServicesPage } from './ServicesPage';
export { ExtensionsPage } from './ExtensionsPage';
export { ExtensionIcon, type ExtensionIconProps } from './ExtensionIcon';
