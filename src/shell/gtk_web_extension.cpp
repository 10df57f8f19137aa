// Loaded into the desktop host's web process. What a page that went painted is freed by WebKit,
// but the C allocator's arenas of the painting threads keep it: the host asks for it back once a
// hidden window's page has gone.

#include <malloc.h>

#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "user-message-received",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitUserMessage* message, gpointer) -> gboolean {
                     if (g_strcmp0(webkit_user_message_get_name(message), "pylarix-trim") != 0) return FALSE;
                     malloc_trim(0);
                     return TRUE;
                   }),
                   nullptr);
}
