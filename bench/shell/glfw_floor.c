// The floor of the start-up benchmark: the least a GLFW program does to show
// a picture. It opens a window of the program's size with the program's
// context attributes, compiles one textured shader, uploads one small
// texture, draws one quad and swaps: that frame's end is "first_frame_s",
// seconds from the process's spawn (BENCH_SPAWN_MONOTONIC, set by
// bench/common/harness.py; without it, from the entry of main). With an idle time in seconds as its argument it
// then waits that long, handling window events, and prints its resident
// memory ("rss_mb", VmRSS from /proc/self/status).
#define GL_GLEXT_PROTOTYPES 1
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double monotonicNow(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        fprintf(stderr, "glfw_floor: a shader did not compile\n");
        exit(1);
    }
    return shader;
}

static long residentKb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    if (!f) return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    fclose(f);
    return kb;
}

int main(int argc, char** argv) {
    const double startedAt = monotonicNow();
    const double idleSeconds = argc > 1 ? atof(argv[1]) : 0.0;
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    GLFWwindow* window = glfwCreateWindow(1280, 984, "floor", NULL, NULL);
    if (!window) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);

    static const char* vertexSource =
        "attribute vec2 a_position; varying vec2 v_uv;\n"
        "void main() { v_uv = a_position * 0.5 + 0.5; gl_Position = vec4(a_position, 0.0, 1.0); }\n";
    static const char* fragmentSource =
        "varying vec2 v_uv; uniform sampler2D u_texture;\n"
        "void main() { gl_FragColor = texture2D(u_texture, v_uv); }\n";
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertexSource));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragmentSource));
    glBindAttribLocation(program, 0, "a_position");
    glLinkProgram(program);
    glUseProgram(program);

    unsigned char pixels[64 * 64 * 4];
    for (int i = 0; i < 64 * 64; ++i) {
        pixels[i * 4] = (unsigned char)(i * 7);
        pixels[i * 4 + 1] = (unsigned char)(i * 3);
        pixels[i * 4 + 2] = 200;
        pixels[i * 4 + 3] = 255;
    }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);

    static const float quad[] = {-0.8f, -0.8f, 0.8f, -0.8f, -0.8f, 0.8f, 0.8f, 0.8f};
    glViewport(0, 0, 1280, 984);
    glClearColor(0.93f, 0.95f, 0.97f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
    glfwSwapBuffers(window);
    const double drawnAt = monotonicNow();
    // Without the spawn time: from the entry of main.
    const char* spawned = getenv("BENCH_SPAWN_MONOTONIC");
    printf("first_frame_s %.6f\n", drawnAt - (spawned ? atof(spawned) : startedAt));
    fflush(stdout);

    const double until = monotonicNow() + idleSeconds;
    while (monotonicNow() < until && !glfwWindowShouldClose(window)) glfwWaitEventsTimeout(0.25);
    if (idleSeconds > 0) printf("rss_mb %.1f\n", residentKb() / 1024.0);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
