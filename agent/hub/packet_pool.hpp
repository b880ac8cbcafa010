// The buffers the packets go out in, reused once no phone's queue or writer holds them:
// a packet's bytes move into a free buffer, which leaves that buffer's old storage (and its
// capacity) to the hand-over entry the bytes came from. No copy, and no allocation once the
// pool has grown to what the queues hold. The network thread's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lirvano {

class packetPool {
public:
    explicit packetPool(std::size_t limit) : limit(limit) {}

    // A buffer that holds what `from` held; `from` gets storage of a buffer let go. The
    // oldest is the likeliest free, so the search goes round from where it last ended.
    std::shared_ptr<const std::string> take(std::string& from) {
        for (std::size_t tried = 0; tried < buffers.size(); ++tried) {
            std::shared_ptr<std::string>& buffer = buffers[next];
            next = next + 1 == buffers.size() ? 0 : next + 1;
            if (buffer.use_count() == 1) {  // the pool's own reference is the only one left
                buffer->swap(from);
                return buffer;
            }
        }
        auto fresh = std::make_shared<std::string>(std::move(from));
        if (buffers.size() < limit) buffers.push_back(fresh);
        return fresh;
    }

    std::size_t size() const { return buffers.size(); }

private:
    const std::size_t limit;
    std::vector<std::shared_ptr<std::string>> buffers;
    std::size_t next = 0;
};

}  // namespace lirvano
