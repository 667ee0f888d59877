/*
 * A test's hold on a GLFW program's first frame. Preloaded (LD_PRELOAD)
 * into the program, it stands in for glfwSwapBuffers: the first call swaps,
 * makes sure the X server has the picture, keeps every shared library
 * loaded so far mapped until the process ends, and then, when
 * FIRST_FRAME_HOLD_FIFO names a named pipe, opens it for reading and waits
 * for one byte (or the pipe's end) before it returns. The test opens the
 * pipe for writing once it may look (the open succeeds only while the
 * program waits), takes its screenshot of the frame, and writes the byte.
 * Every later call just swaps.
 *
 * The libraries stay mapped for LeakSanitizer: the GL driver, loaded with
 * the first context, is unloaded when GLFW ends, and what it keeps could
 * then not be told by its module (tests/support/gui-lsan.supp names the
 * modules).
 */
#define _GNU_SOURCE
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*swap_buffers_fn)(GLFWwindow*);

/* GLFW's X11 access (glfw3native.h would want the XRandR headers too). */
Display* glfwGetX11Display(void);

static int g_held;

static void wait_for_the_test(const char* fifo)
{
    const int fd = open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("first-frame-hold: open");
        return;
    }
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

/* Marks every mapped shared library never to be unloaded. */
static void pin_loaded_libraries(void)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return;
    char line[4096];
    while (fgets(line, sizeof line, maps) != NULL) {
        char* path = strchr(line, '/');
        if (path == NULL || strstr(path, ".so") == NULL) continue;
        path[strcspn(path, "\n")] = '\0';
        void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (handle != NULL) dlclose(handle);
    }
    fclose(maps);
}

void glfwSwapBuffers(GLFWwindow* window)
{
    static swap_buffers_fn real_swap;
    if (real_swap == NULL) real_swap = (swap_buffers_fn)dlsym(RTLD_NEXT, "glfwSwapBuffers");
    if (real_swap == NULL) {
        fprintf(stderr, "first-frame-hold: glfwSwapBuffers not found\n");
        abort();
    }
    real_swap(window);

    if (g_held) return;
    g_held = 1;
    pin_loaded_libraries();
    const char* fifo = getenv("FIRST_FRAME_HOLD_FIFO");
    if (fifo == NULL || fifo[0] == '\0') return;
    Display* display = glfwGetX11Display();
    if (display != NULL) XSync(display, False);
    wait_for_the_test(fifo);
}
