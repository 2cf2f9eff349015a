/* A minimal tray host for tests: finds the menu that a process exports over D-Bus
 * (com.canonical.dbusmenu, as the indicator publishes it), prints its layout as JSON, or sends a
 * click to one of its rows.
 *   dbusmenu_client PID layout
 *   dbusmenu_client PID click ROW_ID
 * Waits up to 10 s for the menu to appear. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* kPath = "/org/ayatana/NotificationItem/main_tray/Menu";
static const char* kIface = "com.canonical.dbusmenu";

static GVariant* get_layout(GDBusConnection* bus, const char* name) {
  return g_dbus_connection_call_sync(bus, name, kPath, kIface, "GetLayout",
                                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)),
                                     G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 3000, NULL, NULL);
}

/* The unique name of the process's connection that serves the menu. */
static char* find_menu(GDBusConnection* bus, guint32 pid) {
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", NULL, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 3000, NULL, NULL);
  if (!names) return NULL;
  char* found = NULL;
  GVariantIter* it;
  const char* name;
  g_variant_get(names, "(as)", &it);
  while (!found && g_variant_iter_loop(it, "&s", &name)) {
    if (name[0] != ':') continue;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, NULL, NULL);
    if (!owner) continue;
    guint32 p;
    g_variant_get(owner, "(u)", &p);
    g_variant_unref(owner);
    if (p != pid) continue;
    GVariant* layout = get_layout(bus, name);
    if (layout) {
      g_variant_unref(layout);
      found = g_strdup(name);
    }
  }
  g_variant_iter_free(it);
  g_variant_unref(names);
  return found;
}

static void print_string(const char* s) {
  putchar('"');
  for (const unsigned char* c = (const unsigned char*)s; *c; ++c) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if (*c < 0x20) printf("\\u%04x", *c);
    else putchar(*c);
  }
  putchar('"');
}

/* {"id":N,"label":...,"type":...,"toggle":...,"state":N,"submenu":bool,"children":[...]} */
static void print_item(GVariant* item) {
  gint32 id;
  GVariant* props;
  GVariant* children;
  g_variant_get(item, "(i@a{sv}@av)", &id, &props, &children);
  const char *label = "", *type = "standard", *toggle = "", *display = "";
  gint32 state = -1;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "type", "&s", &type);
  g_variant_lookup(props, "toggle-type", "&s", &toggle);
  g_variant_lookup(props, "toggle-state", "i", &state);
  g_variant_lookup(props, "children-display", "&s", &display);
  printf("{\"id\":%d,\"label\":", id);
  print_string(label);
  printf(",\"type\":");
  print_string(type);
  printf(",\"toggle\":");
  print_string(toggle);
  printf(",\"state\":%d,\"submenu\":%s,\"children\":[", state, strcmp(display, "submenu") == 0 ? "true" : "false");
  gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    if (i) putchar(',');
    print_item(child);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  printf("]}");
  g_variant_unref(props);
  g_variant_unref(children);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PID layout | PID click ROW_ID\n", argv[0]);
    return 2;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus) return 1;
  guint32 pid = (guint32)strtoul(argv[1], NULL, 10);
  char* name = NULL;
  for (int i = 0; i < 100 && !(name = find_menu(bus, pid)); ++i) g_usleep(100000);
  if (!name) {
    fprintf(stderr, "no menu exported by process %u\n", pid);
    return 1;
  }
  if (strcmp(argv[2], "layout") == 0) {
    GVariant* reply = get_layout(bus, name);
    if (!reply) return 1;
    guint32 revision;
    GVariant* root;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    print_item(root);
    putchar('\n');
    return 0;
  }
  if (strcmp(argv[2], "click") == 0 && argc > 3) {
    GError* err = NULL;
    GVariant* r = g_dbus_connection_call_sync(
        bus, name, kPath, kIface, "Event",
        g_variant_new("(isvu)", (gint32)atoi(argv[3]), "clicked", g_variant_new_int32(0), 0u), NULL,
        G_DBUS_CALL_FLAGS_NONE, 3000, NULL, &err);
    if (!r) {
      fprintf(stderr, "%s\n", err->message);
      return 1;
    }
    return 0;
  }
  return 2;
}
