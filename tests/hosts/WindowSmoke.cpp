// Starts an application, waits for its top-level X11 window with a given
// title, reports its size, asks it to close the way a window manager's close
// button does (WM_DELETE_WINDOW) and expects the application to exit cleanly.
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

    // Reads up to 1024 32-bit units of the property; only 8-bit data is kept, and anything else
    // yields an empty string.
    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False, AnyPropertyType,
                            &type, &format, &count, &remaining, &data) == Success && data != nullptr && format == 8)
        text.assign (reinterpret_cast<const char*> (data), count);
    // The buffer is freed whenever one was returned, even when its format was rejected.
    if (data != nullptr)
        XFree (data);
    return text;
}

std::string windowTitle (Display* display, Window window)
{
    // The EWMH name is preferred; WM_NAME is read only when it is absent or empty.
    const auto title = textProperty (display, window, "_NET_WM_NAME");
    return title.empty() ? textProperty (display, window, "WM_NAME") : title;
}

// Depth-first: toolkits may parent their frames under the root differently.
Window findWindow (Display* display, Window parent, const std::string& wanted)
{
    // Returns 0 when the window cannot be queried or no match exists below it.
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return 0;

    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes;
        // A child matches only if it is mapped and viewable with the exact title; otherwise its
        // own subtree is searched, and the loop ends at the first match.
        if (XGetWindowAttributes (display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && windowTitle (display, children[i]) == wanted)
            found = children[i];
        else
            found = findWindow (display, children[i], wanted);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s TITLE TIMEOUT_SECONDS APP [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[1];
    // atoi yields 0 for non-numeric text, in which case the deadline passes after the first failed
    // search.
    const auto timeout = std::chrono::seconds (std::atoi (argv[2]));

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the X display\n");
        return 1;
    }

    // A window manager would have created these atoms before any application
    // starts; toolkits look them up only if they exist.
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XInternAtom (display, "WM_TAKE_FOCUS", False);
    XInternAtom (display, "_NET_WM_PING", False);
    // The round trip makes the server create the atoms before the child starts, so its lookups
    // find them.
    XSync (display, False);

    const pid_t child = fork();
    if (child == 0)
    {
        // execv takes the application's path as given, with no PATH search; argv + 3 stays
        // null-terminated because argv[argc] is null.
        execv (argv[3], argv + 3);
        std::perror ("cannot start the application");
        // _exit skips the parent's atexit handlers and copied stdio buffers; 127 marks a failed
        // start.
        _exit (127);
    }

    // Every timeout path kills and reaps the child and closes the display before returning
    // failure.
    const auto stopChild = [&] (const char* why)
    {
        std::fprintf (stderr, "%s\n", why);
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
        XCloseDisplay (display);
        return 1;
    };

    auto deadline = std::chrono::steady_clock::now() + timeout;
    Window window = 0;
    while ((window = findWindow (display, DefaultRootWindow (display), wanted)) == 0)
    {
        // A child that has already exited is reaped here, so the loop does not wait out the whole
        // timeout for a window that cannot appear.
        if (waitpid (child, nullptr, WNOHANG) == child)
        {
            std::fprintf (stderr, "the application exited before its window appeared\n");
            XCloseDisplay (display);
            return 1;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return stopChild ("no window with that title appeared");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    XWindowAttributes attributes;
    XGetWindowAttributes (display, window, &attributes);
    std::printf ("window \"%s\" is open at %d x %d\n", wanted.c_str(), attributes.width, attributes.height);

    XEvent event;
    std::memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    // The protocol message carries the WM_DELETE_WINDOW atom and a timestamp; with an empty event
    // mask, XSendEvent delivers it to the client that created the window.
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    std::printf ("asked it to close\n");

    // The deadline is reset so the application gets the full timeout to quit after the request.
    deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid (child, &status, WNOHANG) != child)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return stopChild ("the application did not quit after the close request");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    XCloseDisplay (display);

    // A death by signal fails even though the window appeared; otherwise only exit status 0
    // passes.
    if (WIFSIGNALED (status))
    {
        std::fprintf (stderr, "the application died from signal %d\n", WTERMSIG (status));
        return 1;
    }
    std::printf ("the application exited with status %d\n", WEXITSTATUS (status));
    return WEXITSTATUS (status) == 0 ? 0 : 1;
}
