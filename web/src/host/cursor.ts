// The pointer and its monitor as the host's `get_cursor_info` and
// `get_cursor_info_for_point` answer them, in physical pixels. The source
// fields name the window under the pointer when the host knows it.
export interface CursorInfo {
  x: number;
  y: number;
  monitor_x: number;
  monitor_y: number;
  monitor_width: number;
  monitor_height: number;
  dpi_scale: number;
  source_hwnd?: number | null;
  source_pid?: number | null;
  source_process?: string | null;
}
