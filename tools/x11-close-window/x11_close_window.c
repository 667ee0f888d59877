/*
 * x11-close-window [--find] TITLE
 *
 * Looks through every window on the display of $DISPLAY for those whose
 * title (_NET_WM_NAME, else WM_NAME) is exactly TITLE and prints one line
 * for each: its id, its position on the root window, its size and whether
 * it is shown ("0x200007 x y width height viewable", or "unmapped" in
 * place of "viewable"). Without --find it then sends each of them
 * the WM_DELETE_WINDOW message of the WM_PROTOCOLS client message, the way
 * a window manager's close button asks a window to close.
 *
 * Exit status: 0 found (and asked to close), 2 no window has that title,
 * 3 a window has the title but does not take WM_DELETE_WINDOW, 1 usage or
 * display error.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    kExitFound = 0,
    kExitError = 1,
    kExitNoWindow = 2,
    kExitNoDeleteProtocol = 3,
};

struct search {
    Display* display;
    const char* title;
    int close;
    int found;
    int refused;
    Atom utf8_string;
    Atom net_wm_name;
    Atom wm_protocols;
    Atom wm_delete_window;
};

/* The window's title as a newly allocated text, or NULL when it has none. */
static char* window_title(struct search* s, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(s->display, w, s->net_wm_name, 0, 1024, False, s->utf8_string, &type, &format, &count,
                           &after, &data) == Success &&
        data != NULL && type == s->utf8_string && format == 8) {
        char* title = malloc(count + 1);
        if (title != NULL) {
            memcpy(title, data, count);
            title[count] = '\0';
        }
        XFree(data);
        return title;
    }
    if (data != NULL) XFree(data);

    char* name = NULL;
    if (XFetchName(s->display, w, &name) && name != NULL) {
        char* title = strdup(name);
        XFree(name);
        return title;
    }
    return NULL;
}

static int takes_delete_window(struct search* s, Window w)
{
    Atom* protocols = NULL;
    int count = 0;
    int takes = 0;
    if (XGetWMProtocols(s->display, w, &protocols, &count)) {
        for (int i = 0; i < count; ++i) {
            if (protocols[i] == s->wm_delete_window) takes = 1;
        }
        XFree(protocols);
    }
    return takes;
}

static void report(struct search* s, Window w)
{
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(s->display, w, &attributes)) return;
    XTranslateCoordinates(s->display, w, DefaultRootWindow(s->display), 0, 0, &x, &y, &child);
    printf("0x%lx %d %d %d %d %s\n", (unsigned long)w, x, y, attributes.width, attributes.height,
           attributes.map_state == IsViewable ? "viewable" : "unmapped");
}

static void send_delete_window(struct search* s, Window w)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = s->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)s->wm_delete_window;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(s->display, w, False, NoEventMask, &event);
}

static void visit(struct search* s, Window w)
{
    char* title = window_title(s, w);
    if (title != NULL && strcmp(title, s->title) == 0) {
        ++s->found;
        report(s, w);
        if (s->close) {
            if (takes_delete_window(s, w)) {
                send_delete_window(s, w);
            } else {
                ++s->refused;
            }
        }
    }
    free(title);

    Window root, parent;
    Window* children = NULL;
    unsigned int count = 0;
    if (XQueryTree(s->display, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) visit(s, children[i]);
        if (children != NULL) XFree(children);
    }
}

/* A window may go away while it is being looked at: that is no error. */
static int ignore_x_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv)
{
    struct search s;
    memset(&s, 0, sizeof s);
    s.close = 1;
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--find") == 0) {
        s.close = 0;
        ++arg;
    }
    if (arg + 1 != argc) {
        fprintf(stderr, "usage: x11-close-window [--find] TITLE\n");
        return kExitError;
    }
    s.title = argv[arg];

    s.display = XOpenDisplay(NULL);
    if (s.display == NULL) {
        const char* name = getenv("DISPLAY");
        fprintf(stderr, "x11-close-window: cannot open display \"%s\"\n", name != NULL ? name : "");
        return kExitError;
    }
    XSetErrorHandler(ignore_x_error);
    s.utf8_string = XInternAtom(s.display, "UTF8_STRING", False);
    s.net_wm_name = XInternAtom(s.display, "_NET_WM_NAME", False);
    s.wm_protocols = XInternAtom(s.display, "WM_PROTOCOLS", False);
    s.wm_delete_window = XInternAtom(s.display, "WM_DELETE_WINDOW", False);

    XGrabServer(s.display);
    visit(&s, DefaultRootWindow(s.display));
    XUngrabServer(s.display);
    XSync(s.display, False);
    XCloseDisplay(s.display);
    fflush(stdout);

    if (s.found == 0) {
        fprintf(stderr, "x11-close-window: no window titled \"%s\"\n", s.title);
        return kExitNoWindow;
    }
    if (s.refused > 0) {
        fprintf(stderr, "x11-close-window: a window titled \"%s\" does not take WM_DELETE_WINDOW\n", s.title);
        return kExitNoDeleteProtocol;
    }
    return kExitFound;
}
