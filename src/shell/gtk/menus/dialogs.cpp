/*
 * Builds GTK message boxes and native file choosers from plain descriptions and hands the user's
 * answer back. Each kind has a form that returns at once and answers through a callback, and one
 * that waits in a nested main loop; both forms share one builder, so they look and count alike.
 * The builders also register the dialog with the open count, which drops again when the object
 * goes. A message box is ended by destroying its widget, a chooser by dropping the reference its
 * builder returned.
 */
#include "shell/gtk/menus/dialogs.h"

#include "bridges/pointer/activity.h"

namespace shell::gtk {

namespace {

// A dialog counts as open from its making until it is gone, however it goes
// (answered, or destroyed with its parent).
void count_open(GObject* dialog) {
    bridges::dialog_opened();
    // The weak reference does not keep the dialog alive. Its notice comes when the dialog is
    // disposed of, so code that ends a dialog has no count to keep itself.
    g_object_weak_ref(dialog, [](gpointer, GObject*) { bridges::dialog_closed(); }, nullptr);
}

namespace quirk {

// Focus set before the box is mapped is lost when GTK focuses its first
// button on showing, so OK takes it once the box is mapped. Can go when GTK
// keeps a focus given before the box shows.
void focus_lost_on_showing(GtkWidget* box) {
    // GTK's own map handler runs first and picks the focus there, so this one has the last word.
    // Cancel, when present, is added before OK and would otherwise be that first button.
    g_signal_connect(box, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
                         gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), GTK_RESPONSE_OK));
                     }),
                     nullptr);
}

} // namespace quirk

GtkWidget* make_message(GtkWindow* parent, const MessageDialog& dialog) {
    GtkMessageType type = dialog.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                          : dialog.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
    // With no title the message itself becomes the main text; with one, the title is the main text
    // and the message goes below it. The "%s" keeps a percent sign in either from being read as a
    // format.
    GtkWidget* widget = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0), type,
                                               GTK_BUTTONS_NONE, "%s", dialog.title.empty() ? dialog.message.c_str() : dialog.title.c_str());
    if (!dialog.title.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    // Without a label of its own a button reads GTK's text in the user's language.
    if (dialog.cancel_button)
        gtk_dialog_add_button(GTK_DIALOG(widget),
                              dialog.cancel_label.empty() ? g_dgettext("gtk30", "_Cancel") : dialog.cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
    if (dialog.ok_label.empty()) gtk_dialog_add_button(GTK_DIALOG(widget), g_dgettext("gtk30", "_OK"), GTK_RESPONSE_OK);
    else gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
    // Enter answers OK, as in every message box; Cancel, Escape or closing
    // the box answer no.
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    quirk::focus_lost_on_showing(widget);
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    count_open(G_OBJECT(widget));
    return widget;
}

GtkFileChooserNative* make_chooser(GtkWindow* parent, const FileDialog& dialog) {
    // Saving wins over `directory`, which counts only when opening.
    GtkFileChooserAction action = dialog.mode == FileDialog::Mode::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : dialog.directory                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(dialog.title.c_str(), parent, action, nullptr, nullptr);
    auto* as_chooser = GTK_FILE_CHOOSER(chooser);
    // Several choices are allowed only when opening, files and folders alike.
    gtk_file_chooser_set_select_multiple(as_chooser, dialog.mode == FileDialog::Mode::open && dialog.multiple);
    if (dialog.mode == FileDialog::Mode::save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    count_open(G_OBJECT(chooser));
    for (const auto& f : dialog.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Extensions come without their dot: "png" becomes the pattern "*.png".
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(as_chooser, filter);
    }
    if (dialog.default_path) {
        const auto& p = *dialog.default_path;
        // A path that does not exist yet is no directory, so it is split below. Saving to
        // "/home/a/report.txt" starts in "/home/a" with "report.txt" filled in; opening uses only
        // the folder. A bare "report.txt" has no parent and leaves the folder to GTK.
        if (std::filesystem::is_directory(p)) {
            gtk_file_chooser_set_current_folder(as_chooser, p.c_str());
        } else {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(as_chooser, p.parent_path().c_str());
            if (dialog.mode == FileDialog::Mode::save && p.has_filename())
                gtk_file_chooser_set_current_name(as_chooser, p.filename().c_str());
        }
    }
    return chooser;
}

// Any response but accept gives an empty list, so callers see a cancelled dialog as no paths. GTK
// leaves out choices that have no local file name.
std::vector<std::filesystem::path> chosen(GtkFileChooserNative* chooser, gint response) {
    std::vector<std::filesystem::path> out;
    if (response != GTK_RESPONSE_ACCEPT) return out;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* it = files; it; it = it->next) {
        // The path copies the name, so GTK's string can be freed right after; the list's own nodes
        // go after the loop.
        out.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(files);
    return out;
}

} // namespace

void show_message(GtkWindow* parent, const MessageDialog& dialog, std::function<void(bool ok)> done) {
    GtkWidget* widget = make_message(parent, dialog);
    using Done = std::function<void(bool)>;
    // Lives on the heap because this function returns before the answer comes. The signal's
    // closure owns it and deletes it when the closure goes.
    auto* callback = new Done(std::move(done));
    g_signal_connect_data(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto& cb = *static_cast<Done*>(data);
                              // The box goes, and leaves the open count, before the callback runs,
                              // so the callback may open another dialog. GLib holds the closure
                              // while it runs, so `cb` outlives the widget.
                              gtk_widget_destroy(GTK_WIDGET(d));
                              if (cb) cb(response == GTK_RESPONSE_OK);
                          }),
                          callback, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_widget_show(widget);
}

// Returns once the box is answered; which button it was is not reported.
void run_message(GtkWindow* parent, const MessageDialog& dialog) {
    GtkWidget* widget = make_message(parent, dialog);
    gtk_dialog_run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
}

void show_file_dialog(GtkWindow* parent, const FileDialog& dialog,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
    GtkFileChooserNative* chooser = make_chooser(parent, dialog);
    using Done = std::function<void(std::vector<std::filesystem::path>)>;
    auto* callback = new Done(std::move(done));
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                              // The paths are read while the chooser still exists; the reference
                              // from make_chooser is dropped only after the callback.
                              auto paths = chosen(GTK_FILE_CHOOSER_NATIVE(d), response);
                              auto& cb = *static_cast<Done*>(data);
                              if (cb) cb(std::move(paths));
                              g_object_unref(d);
                          }),
                          callback, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Other events are still handled while this waits, so state around the caller may change before it
// returns.
std::vector<std::filesystem::path> run_file_dialog(GtkWindow* parent, const FileDialog& dialog) {
    GtkFileChooserNative* chooser = make_chooser(parent, dialog);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    auto paths = chosen(chooser, response);
    g_object_unref(chooser);
    return paths;
}

} // namespace shell::gtk
