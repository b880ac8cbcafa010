// /dev/uinput's system calls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "input/input_uinput.hpp"

namespace lirvano {
namespace {

int negativeErrno(int result) { return result < 0 ? -errno : result; }

class systemUinput final : public uinputKernel {
public:
    int openDevice() override { return negativeErrno(open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC)); }
    int control(int fd, unsigned long request, int value) override {
        return negativeErrno(ioctl(fd, request, value));
    }
    int setup(int fd, const uinput_setup& setup) override { return negativeErrno(ioctl(fd, UI_DEV_SETUP, &setup)); }
    int send(int fd, const input_event& event) override {
        const ssize_t n = write(fd, &event, sizeof event);
        if (n < 0) return -errno;
        return n == static_cast<ssize_t>(sizeof event) ? 0 : -EIO;
    }
    void closeDevice(int fd) override { close(fd); }
    void waitForDesktop() override { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

}  // namespace

std::unique_ptr<uinputKernel> newSystemUinput() { return std::make_unique<systemUinput>(); }

}  // namespace lirvano
