// Window chrome: title bar, header shell, dragging, maximise, and the page error screen.
export { TitleBar, type TitleBarProps } from './TitleBar';
export { WindowHeaderShell, type WindowHeaderShellProps } from './WindowHeaderShell';
export { useWindowDragStart, isInteractiveTarget, startWindowDrag, DRAG_THRESHOLD_PX } from './drag';
export { useMaximizedState } from './maximized';
export {
  PageErrorBoundary,
  PageErrorScreen,
  buildCrashReport,
  pageOfLocation,
  isLightWindowPage,
} from './PageErrorBoundary';
