// X11 backend: global hotkeys (passive key grabs on the root window), key
// injection through XTest, the facts about the active window (EWMH), XKB
// layouts and the key state. Everything goes over one Xlib connection of the
// backend's own, so it works whatever Qt's platform plugin is; hotkey presses
// are read from it when its descriptor becomes readable.

#include "platform/platform.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_processes.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#ifdef QUILLORA_HAVE_XRES
#include <X11/extensions/XRes.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace quillora::platform {

namespace {

struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;
};

struct Connection {
    Display* display = nullptr;
    // Grabs and their key events only: queries on `display` (the PrintScreen
    // poll, every 35 ms) would read hotkey events into Xlib's queue, where a
    // watch on the descriptor never sees them.
    Display* keys = nullptr;
    bool tried = false;
    bool has_xtest = false;
    int xi_opcode = -1; // XInput 2: raw key releases, wherever they go
    int xkb_event = -1; // XKB's event code: keyboard mapping changes
    unsigned alt_mask = Mod1Mask;
    unsigned super_mask = Mod4Mask;
    unsigned num_lock = 0;
    unsigned scroll_lock = 0;
    std::map<int, Grab> grabs;
    // Every registered combination as (flags, virtual key), grabbed or not:
    // a keyboard mapping without its key leaves it waiting for the next one.
    std::map<int, std::pair<unsigned, unsigned>> wanted;
    // Keycodes whose press has fired and that have not been released yet,
    // with the time of their last press: a held key repeats its press, and
    // the hotkey must fire once.
    std::map<unsigned, Time> held;
};

Connection g;
void (*g_primary_sync)() = nullptr;

// Errors of this connection (a window that vanished, a key another program
// holds) are expected answers, not reasons to end the process. Errors of other
// Xlib connections in the process go to the handler that was there before.
int (*g_previous_handler)(Display*, XErrorEvent*) = nullptr;
bool g_error_seen = false;
unsigned char g_error_code = 0;

int error_handler(Display* display, XErrorEvent* event) {
    if (display != g.display && display != g.keys)
        return g_previous_handler ? g_previous_handler(display, event) : 0;
    g_error_seen = true;
    g_error_code = event->error_code;
    return 0;
}

unsigned mask_of_keysym(Display* display, XModifierKeymap* map, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (!code)
        return 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == code)
                return 1u << modifier;
    return 0;
}

void read_modifier_layout() {
    XModifierKeymap* map = XGetModifierMapping(g.display);
    if (!map)
        return;
    g.num_lock = mask_of_keysym(g.display, map, XK_Num_Lock);
    g.scroll_lock = mask_of_keysym(g.display, map, XK_Scroll_Lock);
    if (const unsigned alt = mask_of_keysym(g.display, map, XK_Alt_L))
        g.alt_mask = alt;
    if (const unsigned super = mask_of_keysym(g.display, map, XK_Super_L))
        g.super_mask = super;
    XFreeModifiermap(map);
}

// A hotkey's keyboard grab is let go as soon as it fires, so that what the
// hotkey opens (the quick-paste menu) can take the keyboard. The key's release
// then goes to another window; raw XInput 2 events still report it.
void select_raw_key_releases() {
    int event = 0, error = 0, opcode = 0;
    if (!XQueryExtension(g.keys, "XInputExtension", &opcode, &event, &error))
        return;
    // From 2.1 on raw events come whoever holds a grab.
    int major = 2, minor = 2;
    if (XIQueryVersion(g.keys, &major, &minor) != Success || (major == 2 && minor < 1))
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)]{};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(g.keys, DefaultRootWindow(g.keys), &mask, 1);
    g.xi_opcode = opcode;
}

Display* display() {
    if (g.tried)
        return g.display;
    g.tried = true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    g.display = XOpenDisplay(name);
    g.keys = g.display ? XOpenDisplay(name) : nullptr;
    if (!g.keys) {
        if (g.display)
            XCloseDisplay(g.display);
        g.display = nullptr;
        return nullptr;
    }
    g_previous_handler = XSetErrorHandler(error_handler);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    g.has_xtest = XTestQueryExtension(g.display, &event_base, &error_base, &major, &minor);
    // Held keys then repeat as presses without releases in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(g.keys, True, &supported);
    // A keyboard remapped through XKB reports itself only to clients that ask.
    int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (XkbQueryExtension(g.keys, &xkb_opcode, &g.xkb_event, &xkb_error, &xkb_major, &xkb_minor))
        XkbSelectEvents(g.keys, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    else
        g.xkb_event = -1;
    read_modifier_layout();
    select_raw_key_releases();
    return g.display;
}

Window root() {
    return DefaultRootWindow(g.display);
}
Window keys_root() {
    return DefaultRootWindow(g.keys);
}

std::vector<unsigned> variants_of(const Grab& grab) {
    return x11::lock_variants(grab.modifiers, LockMask, g.num_lock, g.scroll_lock);
}

void ungrab(const Grab& grab) {
    for (unsigned mask : variants_of(grab))
        XUngrabKey(g.keys, static_cast<int>(grab.keycode), mask, keys_root());
}

// The property of `window` as raw items; empty when it is missing.
std::vector<unsigned char> window_property(Window window, const char* name, Atom type, int& format,
                                           unsigned long& count) {
    std::vector<unsigned char> bytes;
    count = 0;
    format = 0;
    const Atom property = XInternAtom(g.display, name, True);
    if (property == None)
        return bytes;
    Atom actual = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    g_error_seen = false;
    const int status = XGetWindowProperty(g.display, window, property, 0, 4096, False, type,
                                          &actual, &format, &count, &after, &data);
    if (status != Success || g_error_seen || !data) {
        if (data)
            XFree(data);
        count = 0;
        return bytes;
    }
    const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(data, data + count * item);
    XFree(data);
    return bytes;
}

// The keycode that gives `keysym` in the active group, else in any group.
KeyCode keycode_in_current_group(KeySym keysym) {
    XkbStateRec state{};
    if (XkbGetState(g.display, XkbUseCoreKbd, &state) == Success) {
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(g.display, &min_code, &max_code);
        for (int code = min_code; code <= max_code; ++code)
            if (XkbKeycodeToKeysym(g.display, static_cast<KeyCode>(code), state.group, 0) == keysym)
                return static_cast<KeyCode>(code);
    }
    return XKeysymToKeycode(g.display, keysym);
}

bool any_modifier_down() {
    char keys[32]{};
    XQueryKeymap(g.display, keys);
    static const KeySym modifiers[] = {XK_Control_L, XK_Control_R, XK_Alt_L,           XK_Alt_R,
                                       XK_Shift_L,   XK_Shift_R,   XK_Super_L,         XK_Super_R,
                                       XK_Meta_L,    XK_Meta_R,    XK_ISO_Level3_Shift};
    for (KeySym keysym : modifiers) {
        const KeyCode code = XKeysymToKeycode(g.display, keysym);
        if (code && (keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

void release_held_modifiers() {
    char keys[32]{};
    XQueryKeymap(g.display, keys);
    static const KeySym modifiers[] = {XK_Control_L, XK_Control_R, XK_Alt_L,           XK_Alt_R,
                                       XK_Shift_L,   XK_Shift_R,   XK_Super_L,         XK_Super_R,
                                       XK_Meta_L,    XK_Meta_R,    XK_ISO_Level3_Shift};
    for (KeySym keysym : modifiers) {
        const KeyCode code = XKeysymToKeycode(g.display, keysym);
        if (code && (keys[code / 8] & (1 << (code % 8))))
            XTestFakeKeyEvent(g.display, code, False, CurrentTime);
    }
}

void tap_with(KeySym modifier, KeyCode key) {
    const KeyCode mod = XKeysymToKeycode(g.display, modifier);
    XTestFakeKeyEvent(g.display, mod, True, CurrentTime);
    XTestFakeKeyEvent(g.display, key, True, CurrentTime);
    XTestFakeKeyEvent(g.display, key, False, CurrentTime);
    XTestFakeKeyEvent(g.display, mod, False, CurrentTime);
    XSync(g.display, False);
}

// Longer than any usual auto-repeat delay.
constexpr Time REPEAT_GAP_MS = 1100;

// The process id of a window's client on this machine, or 0: from
// _NET_WM_PID, else (with `ask_server`) from the X server's own record.
unsigned long pid_of_window(Window window, bool ask_server) {
    int format = 0;
    unsigned long count = 0;
    // A window of a program on another machine has a pid that means nothing here.
    const auto machine = window_property(window, "WM_CLIENT_MACHINE", XA_STRING, format, count);
    if (!machine.empty()) {
        char host[256]{};
        gethostname(host, sizeof host - 1);
        const std::string owner(machine.begin(), machine.end());
        if (owner.c_str() != std::string(host))
            return 0;
    }
    const auto pid_bytes = window_property(window, "_NET_WM_PID", XA_CARDINAL, format, count);
    if (format == 32 && count >= 1) {
        unsigned long pid = 0;
        std::memcpy(&pid, pid_bytes.data(), sizeof pid);
        if (pid)
            return pid;
    }
#ifdef QUILLORA_HAVE_XRES
    int event_base = 0, error_base = 0;
    if (!ask_server || !XResQueryExtension(g.display, &event_base, &error_base))
        return 0;
    XResClientIdSpec client{window, XRES_CLIENT_ID_PID_MASK};
    long found = 0;
    XResClientIdValue* values = nullptr;
    g_error_seen = false;
    if (XResQueryClientIds(g.display, 1, &client, &found, &values) != Success || g_error_seen)
        return 0;
    unsigned long pid = 0;
    for (long i = 0; i < found; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID &&
            XResGetClientPid(&values[i]) > 0)
            pid = static_cast<unsigned long>(XResGetClientPid(&values[i]));
    XResClientIdsDestroy(found, values);
    return pid;
#else
    (void)ask_server;
    return 0;
#endif
}

#ifdef QUILLORA_HAVE_XRES
// The pids the X server recorded for its clients' connections.
std::set<unsigned long> recorded_client_pids() {
    std::set<unsigned long> pids;
    XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK}; // client 0: all of them
    long found = 0;
    XResClientIdValue* values = nullptr;
    g_error_seen = false;
    if (XResQueryClientIds(g.display, 1, &every, &found, &values) != Success || g_error_seen)
        return pids;
    for (long i = 0; i < found; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID &&
            XResGetClientPid(&values[i]) > 0)
            pids.insert(static_cast<unsigned long>(XResGetClientPid(&values[i])));
    XResClientIdsDestroy(found, values);
    return pids;
}
#endif

// The process that holds a window's connection now. The pid on record is
// that of the process that connected; when it has ended, a child it forked
// holds the connection (xclip serving a copy in the background).
unsigned long live_pid_of_window(Window window) {
    const unsigned long pid = pid_of_window(window, true);
    if (!pid || x11::process_running(pid))
        return pid;
#ifdef QUILLORA_HAVE_XRES
    const int number = x11::local_display_number(DisplayString(g.display));
    if (number < 0)
        return 0;
    const auto holders = x11::processes_holding(x11::display_client_sockets(number));
    return x11::inheritor_of(pid, holders, recorded_client_pids());
#else
    return 0;
#endif
}

// Lower-case file name of a local process's executable; empty when unknown.
std::string process_name_of(unsigned long pid) {
    if (!pid)
        return {};
    const std::string proc = "/proc/" + std::to_string(pid);
    char target[4096]{};
    const ssize_t length = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        // A program replaced on disk while running reads "… (deleted)".
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted))
            path.resize(path.size() - deleted.size());
        return x11::lower_ascii(path.substr(path.find_last_of('/') + 1));
    }
    // Another user's process: its short name is still readable.
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    return x11::lower_ascii(name);
}

} // namespace

const char* backend_name() {
    return "x11";
}

bool desktop_calls_available() {
    return display() != nullptr;
}

std::uint16_t async_key_state(int virtual_key) {
    if (!display())
        return 0;
    const KeySym keysym = virtual_key == 0x2C ? XK_Print : x11::keysym_for_virtual_key(virtual_key);
    const KeyCode code = keysym ? XKeysymToKeycode(g.display, keysym) : 0;
    if (!code)
        return 0;
    char keys[32]{};
    XQueryKeymap(g.display, keys);
    // Only "down now" can be read; presses between two reads go unseen.
    return (keys[code / 8] & (1 << (code % 8))) ? 0x8000 : 0;
}

namespace {

// Grabs one combination under `id`; false when it has no key in the current
// mapping or another client holds it.
bool grab_combination(int id, unsigned modifiers, unsigned virtual_key) {
    const KeySym keysym = x11::keysym_for_virtual_key(virtual_key);
    const KeyCode code = keysym ? XKeysymToKeycode(g.display, keysym) : 0;
    if (!code)
        return false;
    const Grab grab{code, x11::modifier_mask_for_flags(modifiers, g.alt_mask, g.super_mask)};
    // One combination, one id (the system refuses a second taker as well).
    for (const auto& [other_id, other] : g.grabs)
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers)
            return false;
    XSync(g.keys, False);
    g_error_seen = false;
    for (unsigned mask : variants_of(grab))
        XGrabKey(g.keys, code, mask, keys_root(), False, GrabModeAsync, GrabModeAsync);
    XSync(g.keys, False);
    if (g_error_seen) {
        // BadAccess: another client holds the combination (or one variant).
        ungrab(grab);
        XSync(g.keys, False);
        g_error_seen = false;
        return false;
    }
    g.grabs[id] = grab;
    return true;
}

} // namespace

bool register_global_hotkey(int id, unsigned modifiers, unsigned virtual_key) {
    unregister_global_hotkey(id);
    if (!display() || !grab_combination(id, modifiers, virtual_key))
        return false;
    g.wanted[id] = {modifiers, virtual_key};
    return true;
}

namespace {

// The keyboard was remapped (another layout loaded, xmodmap): the same keys
// may now have other codes or modifier bits, so every combination is
// grabbed anew. One that another program took meanwhile stays unregistered.
void regrab_after_mapping_change() {
    // Both connections look keys up: each reloads its copy of the mapping.
    for (Display* connection : {g.keys, g.display}) {
        XMappingEvent core{};
        core.type = MappingNotify;
        core.display = connection;
        core.request = MappingKeyboard;
        core.first_keycode = 8;
        core.count = 248;
        XRefreshKeyboardMapping(&core);
        core.request = MappingModifier;
        XRefreshKeyboardMapping(&core);
    }
    for (const auto& [id, grab] : g.grabs)
        ungrab(grab);
    g.grabs.clear();
    read_modifier_layout();
    // Registered combinations, also those whose key a previous mapping
    // lacked: a layout switched in two steps loses none of them.
    for (const auto& [id, wanted] : g.wanted)
        grab_combination(id, wanted.first, wanted.second);
    XFlush(g.keys);
}

} // namespace

void unregister_global_hotkey(int id) {
    g.wanted.erase(id);
    const auto it = g.grabs.find(id);
    if (it == g.grabs.end() || !g.keys)
        return;
    const Grab grab = it->second;
    g.grabs.erase(it);
    ungrab(grab);
    XFlush(g.keys);
}

bool hotkey_id_from_native_message(const void*, int&) {
    return false;
}

int hotkey_event_descriptor() {
    return display() ? ConnectionNumber(g.keys) : -1;
}

void take_hotkey_presses(std::vector<int>& ids) {
    if (!g.keys)
        return;
    const unsigned relevant = ShiftMask | ControlMask | g.alt_mask | g.super_mask;
    while (XPending(g.keys) > 0) {
        XEvent event{};
        XNextEvent(g.keys, &event);
        if (event.type == MappingNotify ||
            (g.xkb_event >= 0 && event.type == g.xkb_event &&
             reinterpret_cast<const XkbAnyEvent&>(event).xkb_type == XkbMapNotify)) {
            // A burst of them comes for one change: the last one counts.
            while (XPending(g.keys) > 0) {
                XEvent next{};
                XPeekEvent(g.keys, &next);
                if (next.type != MappingNotify && next.type != g.xkb_event)
                    break;
                XNextEvent(g.keys, &next);
            }
            regrab_after_mapping_change();
            continue;
        }
        if (event.type == GenericEvent && event.xcookie.extension == g.xi_opcode &&
            event.xcookie.evtype == XI_RawKeyRelease) {
            if (XGetEventData(g.keys, &event.xcookie)) {
                const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                g.held.erase(static_cast<unsigned>(raw->detail));
                XFreeEventData(g.keys, &event.xcookie);
            }
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const unsigned code = event.xkey.keycode;
        if (event.type == KeyRelease) {
            // Without detectable auto-repeat a repeat is a release and a
            // press with the same time stamp.
            if (XEventsQueued(g.keys, QueuedAfterReading) > 0) {
                XEvent next{};
                XPeekEvent(g.keys, &next);
                if (next.type == KeyPress && next.xkey.keycode == code &&
                    next.xkey.time == event.xkey.time) {
                    XNextEvent(g.keys, &next);
                    g.held[code] = next.xkey.time;
                    continue;
                }
            }
            g.held.erase(code);
            continue;
        }
        const auto held = g.held.find(code);
        // A press of a key that fired and is still down is an auto-repeat. A
        // long quiet spell means its release went elsewhere (an ungrab while
        // it was down): then it is a new press.
        if (held != g.held.end() && event.xkey.time - held->second < REPEAT_GAP_MS) {
            held->second = event.xkey.time;
            XUngrabKeyboard(g.keys, event.xkey.time);
            XFlush(g.keys);
            continue;
        }
        g.held.erase(code);
        const unsigned state = event.xkey.state & relevant;
        for (const auto& [id, grab] : g.grabs) {
            if (grab.keycode == code && grab.modifiers == state) {
                g.held[code] = event.xkey.time;
                ids.push_back(id);
                XUngrabKeyboard(g.keys, event.xkey.time);
                XFlush(g.keys);
                break;
            }
        }
    }
}

bool send_paste_keys() {
    if (!display() || !g.has_xtest)
        return false;
    // Callers wait for the hotkey's modifiers to be let go; one still held
    // after that wait would turn Ctrl+V into another combination, so it is
    // lifted for the target.
    if (any_modifier_down())
        release_held_modifiers();
    const WindowHandle target = foreground_window();
    if (target && x11::is_terminal_window(window_class_name(target), window_process_name(target))) {
        const KeyCode insert = XKeysymToKeycode(g.display, XK_Insert);
        if (!insert)
            return false;
        if (g_primary_sync)
            g_primary_sync();
        tap_with(XK_Shift_L, insert);
        return true;
    }
    const KeyCode v = keycode_in_current_group(XK_v);
    if (!v)
        return false;
    tap_with(XK_Control_L, v);
    return true;
}

void set_primary_selection_sync(void (*sync)()) {
    g_primary_sync = sync;
}

std::uint16_t keyboard_layout_language() {
    if (!display())
        return 0;
    XkbStateRec state{};
    if (XkbGetState(g.display, XkbUseCoreKbd, &state) != Success)
        return 0;
    int format = 0;
    unsigned long count = 0;
    const auto bytes = window_property(root(), "_XKB_RULES_NAMES", XA_STRING, format, count);
    const auto layouts = x11::layouts_from_rules_names(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (state.group >= layouts.size())
        return 0;
    return x11::language_for_layout(layouts[state.group]);
}

bool activate_keyboard_layout(const std::string& layout_name) {
    if (!display())
        return false;
    const std::string wanted = x11::layout_for_windows_layout_name(layout_name);
    if (wanted.empty())
        return false;
    int format = 0;
    unsigned long count = 0;
    const auto bytes = window_property(root(), "_XKB_RULES_NAMES", XA_STRING, format, count);
    const auto layouts = x11::layouts_from_rules_names(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto it = std::find(layouts.begin(), layouts.end(), wanted);
    if (it == layouts.end())
        return false;
    const bool ok =
        XkbLockGroup(g.display, XkbUseCoreKbd, static_cast<unsigned>(it - layouts.begin())) == True;
    XSync(g.display, False);
    return ok;
}

WindowHandle foreground_window() {
    if (!display())
        return 0;
    int format = 0;
    unsigned long count = 0;
    const auto bytes = window_property(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, format, count);
    if (format == 32 && count >= 1) {
        unsigned long window = 0;
        std::memcpy(&window, bytes.data(), sizeof window);
        if (window != None)
            return static_cast<WindowHandle>(window);
    }
    // Without a window manager that names the active window: the input focus.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(g.display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root())
        return 0;
    return static_cast<WindowHandle>(focus);
}

// X says nothing about carets or focused controls of other programs; the
// window manager's hints still tell the desktop and panels apart.
FocusFacts focus_facts(WindowHandle window) {
    FocusFacts facts;
    facts.hidden = true;
    if (!window || !display())
        return facts;
    int format = 0;
    unsigned long count = 0;
    const auto bytes =
        window_property(static_cast<Window>(window), "_NET_WM_WINDOW_TYPE", XA_ATOM, format, count);
    if (format != 32)
        return facts;
    const Atom desktop = XInternAtom(g.display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const Atom dock = XInternAtom(g.display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long type = 0;
        std::memcpy(&type, bytes.data() + i * sizeof type, sizeof type);
        if (type == desktop || type == dock)
            facts.desktop_or_panel = true;
    }
    return facts;
}

std::string window_class_name(WindowHandle window) {
    if (!window || !display())
        return {};
    XClassHint hint{};
    g_error_seen = false;
    const Status status = XGetClassHint(g.display, static_cast<Window>(window), &hint);
    std::string name;
    if (status && !g_error_seen) {
        if (hint.res_class && *hint.res_class)
            name = hint.res_class;
        else if (hint.res_name)
            name = hint.res_name;
    }
    if (hint.res_class)
        XFree(hint.res_class);
    if (hint.res_name)
        XFree(hint.res_name);
    return x11::lower_ascii(name);
}

std::string window_process_name(WindowHandle window) {
    if (!window || !display())
        return {};
    return process_name_of(pid_of_window(static_cast<Window>(window), false));
}

bool modifier_keys_down() {
    return display() && any_modifier_down();
}

std::vector<std::string> clipboard_owner_names() {
    if (!display())
        return {};
    const Atom clipboard = XInternAtom(g.display, "CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(g.display, clipboard);
    if (owner == None)
        return {};
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    // Clipboard owners are often hidden helper windows without any
    // properties (xclip's, a toolkit's): the X server still knows the client.
    add(process_name_of(live_pid_of_window(owner)));
    XClassHint hint{};
    g_error_seen = false;
    if (XGetClassHint(g.display, owner, &hint) && !g_error_seen) {
        if (hint.res_class)
            add(x11::lower_ascii(hint.res_class));
        if (hint.res_name)
            add(x11::lower_ascii(hint.res_name));
    }
    if (hint.res_class)
        XFree(hint.res_class);
    if (hint.res_name)
        XFree(hint.res_name);
    return names;
}

} // namespace quillora::platform
