# The cases that depend on what the window manager does, as
# "<suite>|<gtest filter>[|<run name>]": run under each bare manager
# (tests/window_managers) and inside each desktop shell (tests/desktops).
set(qv_wm_runs
  "component_menu_gtk|RightClick.*"
  "placement_gtk|*"
  "floating_gtk|PageComponents.*:LauncherWindow.ADragThatEndsNearTheLeftEdgeSnapsLeftAndStoresTheHeight:LauncherWindow.FloatsAbove*"
  "e2e|WidgetPages.AWidget*:ScreenshotEditor.ARegionNeedsSixPoints*:ScreenshotEditor.AnEscapeTyped*:Focus.RestoredWidgetsLeaveTheFocusWhereItWasAndANewNoteTakesIt:Launcher.AClickBesideTheOpenFanReachesTheWindowBelow:Widgets.StartRestores*:Placement.MainIsKeptWhereItWasFirstShownAndComesBackThere"
  "shell_gtk|Application.ShowsMain*"
  # The desktop's text scale changed while the windows are open: each
  # manager decides what a window that grows from its corner may do.
  "e2e|TextScalingChange.*|text_scaling"
  # A capture from the tray's menu, cancelled: the focus goes back to the
  # widget that had it.
  "e2e|ScreenshotEditorWithTray.*|tray_capture"
  # Keys typed right after asking for a new window, under each manager's
  # own focus rules (its focus-stealing prevention included).
  "e2e|Typing.*|typing")
