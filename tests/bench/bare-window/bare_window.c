/* A bare WebKitGTK window for comparison with the program: one 1100 x 800 window (the
 * program's size) with a webview on the address given, shown at once, nothing else (no
 * asset table, bridge, policy or show task). With a second argument, the file of a page
 * script (the body of an async function) that runs once the page has loaded; what it
 * returns is printed on standard output as one line, "result " followed by the text, or
 * "error " and the engine's message. The window stays until it is closed. Built and run
 * by tests/bench/window/bare.mjs. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gchar *script;

static void on_result(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  GError *error = NULL;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    gchar *text = jsc_value_to_string(value);
    printf("result %s\n", text ? text : "");
    g_free(text);
    g_object_unref(value);
  } else {
    printf("error %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  fflush(stdout);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || !script) return;
  gchar *body = script;
  script = NULL;
  webkit_web_view_call_async_javascript_function(view, body, -1, NULL, NULL, NULL, NULL, on_result, NULL);
  g_free(body);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  if (argc > 2 && !g_file_get_contents(argv[2], &script, NULL, NULL)) {
    fprintf(stderr, "cannot read the page script %s\n", argv[2]);
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
