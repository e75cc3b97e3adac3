# The cases that depend on what the window manager does, as
# "<suite>|<gtest filter>[|<run name>]": run under each bare manager
# (tests/window_managers) and inside each desktop shell (tests/desktops).
set(qv_wm_runs
  "component_menu_gtk|RightClick.*"
  "placement_gtk|*"
  "floating_gtk|PageComponents.*:LauncherWindow.ADragThatEndsNearTheLeftEdgeSnapsLeftAndStoresTheHeight:LauncherWindow.FloatsAbove*"
  "e2e|WidgetPages.AWidget*:ScreenshotEditor.ARegionNeedsSixPoints*:Focus.RestoredWidgetsLeaveTheFocusWhereItWasAndANewNoteTakesIt:Launcher.AClickBesideTheOpenFanReachesTheWindowBelow:Widgets.StartRestores*:Placement.MainIsKeptWhereItWasFirstShownAndComesBackThere"
  "shell_gtk|Application.ShowsMain*"
  # Keys typed right after asking for a new window, under each manager's
  # own focus rules (its focus-stealing prevention included).
  "e2e|Typing.*|typing")
