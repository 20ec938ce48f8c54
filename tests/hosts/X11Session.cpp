// Runs an application on an X display that has no window manager (a virtual
// one, in tests) as if it had one: the window-manager atoms exist before the
// application starts, since toolkits look them up only if they exist. With
// --close TITLE it waits for the application's top-level window with that
// title, reports its size and asks it to close the way a window manager's
// close button does (WM_DELETE_WINDOW). Either way it expects the application
// to exit cleanly within the timeout, and returns its exit status.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A text property of any encoding; titles may be STRING or UTF8_STRING.
std::string textProperty (Display* display, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;

    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False,
                            AnyPropertyType, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr && format == 8)
        text.assign (reinterpret_cast<const char*> (data), count);
    if (data != nullptr)
        XFree (data);
    return text;
}

std::string windowTitle (Display* display, Window window)
{
    const auto title = textProperty (display, window, "_NET_WM_NAME");
    return title.empty() ? textProperty (display, window, "WM_NAME") : title;
}

// Depth-first: toolkits may parent their frames under the root differently.
Window findWindow (Display* display, Window parent, const std::string& wanted)
{
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return 0;

    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable && windowTitle (display, children[i]) == wanted)
            found = children[i];
        else
            found = findWindow (display, children[i], wanted);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

// What a window manager announces: the ICCCM protocols and the EWMH state and
// type atoms toolkits set on their windows.
const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "_NET_WM_PING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_MOVERESIZE",
    "_NET_WORKAREA",
    "_MOTIF_WM_HINTS",
};

int usage (const char* self)
{
    std::fprintf (stderr, "usage: %s [--close TITLE] TIMEOUT_SECONDS APP [ARGS...]\n", self);
    return 2;
}

// Waits for the child until the deadline; its exit status, or -1 if it is
// still running (then killed) or died from a signal.
int waitForExit (pid_t child, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    while (waitpid (child, &status, WNOHANG) != child)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "the application did not finish in time\n");
            kill (child, SIGKILL);
            waitpid (child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    if (WIFSIGNALED (status))
    {
        std::fprintf (stderr, "the application died from signal %d\n", WTERMSIG (status));
        return -1;
    }
    return WEXITSTATUS (status);
}
} // namespace

int main (int argc, char** argv)
{
    int next = 1;
    std::string closeTitle;
    if (argc > 2 && std::strcmp (argv[1], "--close") == 0)
    {
        closeTitle = argv[2];
        next = 3;
    }
    if (argc < next + 2)
        return usage (argv[0]);
    const auto timeout = std::chrono::seconds (std::atoi (argv[next]));
    char** command = argv + next + 1;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the X display\n");
        return 1;
    }
    for (const char* name : windowManagerAtoms)
        XInternAtom (display, name, False);
    XSync (display, False);

    const pid_t child = fork();
    if (child == 0)
    {
        execvp (command[0], command);
        std::perror ("cannot start the application");
        _exit (127);
    }

    // The connection stays open until the end: the server forgets its atoms
    // when its last client leaves.
    int result = 0;
    if (closeTitle.empty())
        result = waitForExit (child, std::chrono::steady_clock::now() + timeout);
    else
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Window window = 0;
        while ((window = findWindow (display, DefaultRootWindow (display), closeTitle)) == 0)
        {
            if (waitpid (child, nullptr, WNOHANG) == child)
            {
                std::fprintf (stderr, "the application exited before its window appeared\n");
                XCloseDisplay (display);
                return 1;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                std::fprintf (stderr, "no window titled \"%s\" appeared\n", closeTitle.c_str());
                kill (child, SIGKILL);
                waitpid (child, nullptr, 0);
                XCloseDisplay (display);
                return 1;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        XWindowAttributes attributes;
        XGetWindowAttributes (display, window, &attributes);
        std::printf ("window \"%s\" is open at %d x %d\n", closeTitle.c_str(), attributes.width,
                     attributes.height);

        XEvent event;
        std::memset (&event, 0, sizeof (event));
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
        std::printf ("asked it to close\n");
        result = waitForExit (child, std::chrono::steady_clock::now() + timeout);
    }
    XCloseDisplay (display);

    if (result >= 0)
        std::printf ("the application exited with status %d\n", result);
    return result == 0 ? 0 : 1;
}
