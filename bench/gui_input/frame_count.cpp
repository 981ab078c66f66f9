// Benchmark-only preload library: counts the frames a program on GLFW draws. With FRAME_COUNT_FILE
// naming a file, every glfwSwapBuffers adds one to the 64-bit count held in that file (mapped
// shared, so that counting costs the program no system call and a reader sees it at once).
// Loaded with LD_PRELOAD; the program itself is unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The mapped count, or null without FRAME_COUNT_FILE (or when it cannot be mapped).
volatile std::uint64_t* counter() {
  static volatile std::uint64_t* const count = []() -> volatile std::uint64_t* {
    const char* path = std::getenv("FRAME_COUNT_FILE");
    if (!path || !*path) return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return nullptr;
    void* p = ftruncate(fd, sizeof(std::uint64_t)) == 0
                  ? mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<volatile std::uint64_t*>(p);
  }();
  return count;
}

}  // namespace

extern "C" {

struct GLFWwindow;

void glfwSwapBuffers(GLFWwindow* window) {
  static auto f = reinterpret_cast<void (*)(GLFWwindow*)>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
  if (volatile std::uint64_t* count = counter()) *count = *count + 1;
  f(window);
}

}  // extern "C"
