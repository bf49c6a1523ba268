// Stands in for a file manager on the session bus: owns
// org.freedesktop.FileManager1, writes each ShowItems call (the URIs, one a
// line, then the startup id) to the file named on the command line, and
// prints "ready" once the name is owned.

#include <gio/gio.h>

#include <cstdio>

namespace {

// Introspection data for one interface with one method, ShowItems, taking an array of strings and
// then a string; on_bus registers g_node->interfaces[0], the only interface declared here.
const char* const INTERFACE_XML = "<node>"
                                  " <interface name='org.freedesktop.FileManager1'>"
                                  "  <method name='ShowItems'>"
                                  "   <arg type='as' name='uris' direction='in'/>"
                                  "   <arg type='s' name='startup_id' direction='in'/>"
                                  "  </method>"
                                  " </interface>"
                                  "</node>";

// Set once in main from argv[1] before the bus name is requested, so every later call of on_call
// sees it.
const char* g_log_path = nullptr;
GDBusNodeInfo* g_node = nullptr;

// Every method call on the registered object lands here; only ShowItems writes to the log, and
// every call, whatever its method, is answered with an empty reply.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // "as" hands back a newly allocated iterator that must be freed; "&s" borrows the startup
        // id from parameters without copying it.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        // Opened in append mode on each call, so the entries of successive calls pile up, and
        // fclose puts them on disk before the reply goes out; if the file cannot be opened, the
        // call is still answered.
        if (FILE* log = std::fopen(g_log_path, "a")) {
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(uris, "&s", &uri))
                std::fprintf(log, "%s\n", uri);
            std::fprintf(log, "startup:%s\n", startup);
            std::fclose(log);
        }
        // Freed whether or not the log file opened.
        g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GIO calls this once the connection exists and before the name is acquired, so the object is
// registered by the time on_name prints "ready".
void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
    // Static, because the registration keeps a pointer to the vtable after this function returns.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                      g_node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
}

// Printed only once the name is owned, so a test that waits for this line knows that calls to the
// name reach this process.
void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

} // namespace

// Takes exactly one argument, the log path; any other count exits with 2 before the bus is
// touched.
int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    g_log_path = argv[1];
    g_node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Runs until the process is killed, so the return below is reached only if the loop quits.
    g_main_loop_run(loop);
    return 0;
}
