// What a consumer thread received of the numbers 0 .. count-1 that a producer thread sent:
// each must arrive at most once and in order, and each that did not arrive must have been
// counted as dropped by the producer. Each side writes only its own records; check() reads
// both after the two threads have been joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lirvano {

class sequenceVerifier {
public:
    explicit sequenceVerifier(std::uint64_t count) : droppedAt(count, false), arrivedAt(count, false) {}

    // The producer's.
    void dropped(std::uint64_t n) {
        droppedAt[n] = true;
        ++droppedCount;
    }

    // The consumer's.
    void arrived(std::uint64_t n) {
        if (n >= arrivedAt.size()) {
            problems.push_back("unknown number " + std::to_string(n));
            return;
        }
        if (arrivedAt[n]) problems.push_back(std::to_string(n) + " arrived twice");
        if (anyArrived && n <= last) {
            problems.push_back(std::to_string(n) + " arrived after " + std::to_string(last));
        }
        arrivedAt[n] = true;
        anyArrived = true;
        last = n;
        ++arrivedCount;
    }
    std::uint64_t arrivals() const { return arrivedCount; }

    // Every problem found, none when every number arrived once in order or was dropped.
    std::vector<std::string> check() const {
        std::vector<std::string> found = problems;
        for (std::size_t n = 0; n < arrivedAt.size(); ++n) {
            if (arrivedAt[n] && droppedAt[n]) found.push_back(std::to_string(n) + " arrived and was dropped");
            if (!arrivedAt[n] && !droppedAt[n]) found.push_back(std::to_string(n) + " was lost");
            if (found.size() > 20) break;  // enough to tell what went wrong
        }
        return found;
    }

    std::uint64_t drops() const { return droppedCount; }

private:
    std::vector<bool> droppedAt;   // the producer's
    std::uint64_t droppedCount = 0;
    std::vector<bool> arrivedAt;   // the consumer's, as are the fields below
    std::uint64_t arrivedCount = 0;
    std::uint64_t last = 0;
    bool anyArrived = false;
    std::vector<std::string> problems;
};

}  // namespace lirvano
