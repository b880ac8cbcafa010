// The RemoteDesktop portal on the user's session bus, through sd-bus; and the file that
// keeps its restore token.
#include <fcntl.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "input/input_portal.hpp"

namespace lirvano {
namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// Start waits for the user's answer to the portal's dialog.
constexpr auto answerLimit = std::chrono::minutes(3);

Error busError(const char* what, int negativeErrno) {
    return Error(std::string(what) + ": " + std::strerror(-negativeErrno), -negativeErrno);
}

struct busFree {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using busRef = std::unique_ptr<sd_bus, busFree>;
using messageRef = std::unique_ptr<sd_bus_message, busFree>;
using slotRef = std::unique_ptr<sd_bus_slot, busFree>;

struct errorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~errorHolder() { sd_bus_error_free(&error); }
    std::string text(int r) const {
        return error.message ? error.message : std::strerror(-r);
    }
};

int appendOptions(sd_bus_message* m, const portalOptions& options) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& [key, value] : options) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
        if (r >= 0) {
            if (const auto* u = std::get_if<std::uint32_t>(&value)) r = sd_bus_message_append(m, "v", "u", *u);
            else if (const auto* s = std::get_if<std::string>(&value)) r = sd_bus_message_append(m, "v", "s", s->c_str());
            else r = sd_bus_message_append(m, "v", "b", static_cast<int>(std::get<bool>(value)));
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The strings, numbers and flags of an a{sv}; values of other types are passed over.
int readOptions(sd_bus_message* m, portalOptions& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
        char type = 0;
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) break;
        if (contents != nullptr && std::strcmp(contents, "s") == 0) {
            const char* text = nullptr;
            r = sd_bus_message_read(m, "v", "s", &text);
            if (r >= 0) out[key] = std::string(text);
        } else if (contents != nullptr && std::strcmp(contents, "u") == 0) {
            std::uint32_t number = 0;
            r = sd_bus_message_read(m, "v", "u", &number);
            if (r >= 0) out[key] = number;
        } else if (contents != nullptr && (std::strcmp(contents, "o") == 0)) {
            const char* path = nullptr;
            r = sd_bus_message_read(m, "v", "o", &path);
            if (r >= 0) out[key] = std::string(path);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

struct pendingAnswer {
    bool done = false;
    std::uint32_t code = 2;
    portalOptions results;
};

int onResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& answer = *static_cast<pendingAnswer*>(data);
    answer.done = true;
    if (sd_bus_message_read(m, "u", &answer.code) < 0 || readOptions(m, answer.results) < 0) answer.code = 2;
    return 0;
}

class sessionPortal final : public portalBus {
public:
    explicit sessionPortal(busRef bus) : bus(std::move(bus)) {}

    Result<std::uint32_t> availableDeviceTypes() override {
        errorHolder error;
        std::uint32_t types = 0;
        const int r = sd_bus_get_property_trivial(bus.get(), portalService, portalPath, remoteDesktop,
                                                  "AvailableDeviceTypes", &error.error, 'u', &types);
        if (r < 0) return Error("portal RemoteDesktop tidak ada di session bus (" + error.text(r) + ")", -r);
        return types;
    }

    Result<portalOptions> request(const std::string& method, const std::string& session,
                                  const portalOptions& options) override {
        // The Request object's path is known before the call, so its answer can be
        // listened for before it can come.
        const Result<std::string> path = requestPath(options);
        if (!path) return path.error();
        pendingAnswer answer;
        sd_bus_slot* rawSlot = nullptr;
        int r = sd_bus_match_signal(bus.get(), &rawSlot, portalService, path->c_str(), "org.freedesktop.portal.Request",
                                    "Response", onResponse, &answer);
        if (r < 0) return busError("sd_bus_match_signal", r);
        const slotRef slot(rawSlot);
        sd_bus_message* rawCall = nullptr;
        if ((r = sd_bus_message_new_method_call(bus.get(), &rawCall, portalService, portalPath, remoteDesktop,
                                                method.c_str())) < 0)
            return busError("sd_bus_message_new_method_call", r);
        const messageRef call(rawCall);
        if (!session.empty()) r = sd_bus_message_append(call.get(), "o", session.c_str());
        if (r >= 0 && method == "Start") r = sd_bus_message_append(call.get(), "s", "");  // no parent window
        if (r >= 0) r = appendOptions(call.get(), options);
        if (r < 0) return busError("sd_bus_message_append", r);
        errorHolder error;
        sd_bus_message* rawReply = nullptr;
        if ((r = sd_bus_call(bus.get(), call.get(), 0, &error.error, &rawReply)) < 0)
            return Error("portal RemoteDesktop " + method + ": " + error.text(r), -r);
        const messageRef reply(rawReply);
        if (Error err = waitFor(answer)) return err;
        if (answer.code == 1) return Error("portal RemoteDesktop: pengguna tidak mengizinkan kontrol keyboard/mouse");
        if (answer.code != 0)
            return Error("portal RemoteDesktop " + method + " gagal (kode " + std::to_string(answer.code) + ")");
        return answer.results;
    }

    Error notify(const std::string& method, const std::string& session,
                 const std::vector<notifyArgument>& arguments) override {
        sd_bus_message* rawCall = nullptr;
        int r = sd_bus_message_new_method_call(bus.get(), &rawCall, portalService, portalPath, remoteDesktop,
                                               method.c_str());
        if (r < 0) return busError("sd_bus_message_new_method_call", r);
        const messageRef call(rawCall);
        r = sd_bus_message_append(call.get(), "o", session.c_str());
        if (r >= 0) r = appendOptions(call.get(), {});
        for (const notifyArgument& argument : arguments) {
            if (r < 0) break;
            if (const auto* i = std::get_if<std::int32_t>(&argument)) r = sd_bus_message_append(call.get(), "i", *i);
            else if (const auto* u = std::get_if<std::uint32_t>(&argument)) r = sd_bus_message_append(call.get(), "u", *u);
            else r = sd_bus_message_append(call.get(), "d", std::get<double>(argument));
        }
        if (r < 0) return busError("sd_bus_message_append", r);
        errorHolder error;
        sd_bus_message* rawReply = nullptr;
        if ((r = sd_bus_call(bus.get(), call.get(), 0, &error.error, &rawReply)) < 0)
            return Error("portal RemoteDesktop " + method + ": " + error.text(r), -r);
        sd_bus_message_unref(rawReply);
        return {};
    }

private:
    Result<std::string> requestPath(const portalOptions& options) {
        const auto token = options.find("handle_token");
        const char* unique = nullptr;
        if (token == options.end() || sd_bus_get_unique_name(bus.get(), &unique) < 0 || unique == nullptr)
            return Error("portal RemoteDesktop: jalur Request tidak diketahui");
        std::string sender = unique + 1;  // without the leading ':'
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        return std::string(portalPath) + "/request/" + sender + "/" + std::get<std::string>(token->second);
    }

    Error waitFor(const pendingAnswer& answer) {
        const auto deadline = std::chrono::steady_clock::now() + answerLimit;
        while (!answer.done) {
            const int r = sd_bus_process(bus.get(), nullptr);
            if (r < 0) return busError("sd_bus_process", r);
            if (r > 0) continue;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return Error("portal RemoteDesktop tidak menjawab (dialog izin tidak dijawab?)");
            const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            if (const int w = sd_bus_wait(bus.get(), static_cast<std::uint64_t>(usec)); w < 0)
                return busError("sd_bus_wait", w);
        }
        return {};
    }

    busRef bus;
};

std::filesystem::path tokenFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (state != nullptr && state[0] == '/') base = state;
    else if (home != nullptr && home[0] != 0) base = std::filesystem::path(home) / ".local" / "state";
    else return {};
    return base / "lirvano" / "remote-desktop-token";
}

}  // namespace

Result<std::unique_ptr<portalBus>> openSessionPortal() {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_user(&raw);
    if (r < 0) return Error("session bus tidak tersedia (" + std::string(std::strerror(-r)) + ")", -r);
    return std::unique_ptr<portalBus>(std::make_unique<sessionPortal>(busRef(raw)));
}

portalTokenStore fileTokenStore() {
    const std::filesystem::path path = tokenFile();
    return {
        [path] {
            std::string token;
            if (path.empty()) return token;
            std::ifstream in(path);
            std::getline(in, token);
            return token;
        },
        [path](const std::string& token) {
            if (path.empty()) return;
            std::error_code ignored;
            std::filesystem::create_directories(path.parent_path(), ignored);
            // The token lets a program control this user's keyboard without asking: only
            // the user may read it.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) return;
            const std::string line = token + "\n";
            [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
            ::close(fd);
        },
    };
}

}  // namespace lirvano
