// A phone's bounded queue and the registry that offers the stream to the phones.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hub/phone_queue.hpp"
#include "hub/phone_registry.hpp"

namespace lirvano {
namespace {

// The first field marks the message as text; packets in the tests below set it to false. The
// payload sits behind a shared pointer, so queueing one message for several phones needs no copy
// of the bytes.
outMsg textOf(const std::string& text) { return outMsg{true, std::make_shared<const std::string>(text)}; }

// Takes messages until the queue is empty and marks each with its kind. It uses up the queue, so a
// second call shows only what was queued since the first.
std::vector<std::string> drain(client& c) {
    std::vector<std::string> got;
    while (std::optional<outMsg> m = c.takeNext()) got.push_back((m->text ? "text " : "binary ") + *m->data);
    return got;
}

TEST(PhoneQueue, KeepsTheOldestFirstRefusesWhenFullAndWrapsAround) {
    phoneQueue q(3);
    // Each round sends four messages through three slots, so the next round starts one slot
    // further on. Four rounds thus cover all the starting positions.
    for (int round = 0; round < 4; ++round) {  // the slots are reused past the end
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.push(textOf(std::to_string(round * 10 + i))));
        // A refused message must leave the queue as it was: the size stays 3, and the values taken
        // below are the ones from before.
        EXPECT_FALSE(q.push(textOf("over"))) << round;
        EXPECT_EQ(q.size(), 3u);
        EXPECT_EQ(*q.takeNext()->data, std::to_string(round * 10));
        EXPECT_TRUE(q.push(textOf("late")));
        EXPECT_EQ(*q.takeNext()->data, std::to_string(round * 10 + 1));
        EXPECT_EQ(*q.takeNext()->data, std::to_string(round * 10 + 2));
        EXPECT_EQ(*q.takeNext()->data, "late");
        EXPECT_FALSE(q.takeNext().has_value());
        EXPECT_EQ(q.size(), 0u);
    }
}

TEST(PhoneQueue, AMessageTakenOutOrClearedIsNoLongerHeld) {
    // The hub reuses a packet's buffer once only its pool holds it.
    const auto payload = std::make_shared<const std::string>("pcm");
    phoneQueue q(4);
    q.push(outMsg{false, payload});
    q.push(outMsg{false, payload});
    // One reference is the local variable and two are the queued copies.
    EXPECT_EQ(payload.use_count(), 3);
    {
        // The inner block ends the life of the taken message. Only then does the count fall from 3
        // to 2, which shows that the queue let go of its slot when the message was taken.
        std::optional<outMsg> taken = q.takeNext();
        EXPECT_EQ(payload.use_count(), 3) << "the writer holds it now, the queue no more";
    }
    EXPECT_EQ(payload.use_count(), 2);
    q.clear();
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_EQ(q.size(), 0u);
}

TEST(PhoneQueue, WithoutRoomNothingIsKept) {
    // A capacity of zero is allowed: push refuses and takeNext finds nothing.
    phoneQueue q(0);
    EXPECT_FALSE(q.push(textOf("x")));
    EXPECT_FALSE(q.takeNext().has_value());
}

// Stands in for the session that writes to the phone and counts how often the client calls it.
struct countingWriter final : queueWatch {
    void messageQueued() override { ++told; }
    int told = 0;
};

TEST(Client, TheWriterIsToldOfEveryQueuedMessageAndNotOfADroppedOne) {
    client c("10.0.0.9", 2);
    countingWriter writer;
    // The client doesn't own the writer; here it is a local variable. It has to be detached before
    // it goes away, which dropQueued does below.
    c.writer = &writer;
    EXPECT_TRUE(c.offer(textOf("a")));
    EXPECT_TRUE(c.offer(textOf("b")));
    EXPECT_FALSE(c.offer(textOf("c")));
    EXPECT_EQ(writer.told, 2);
    EXPECT_EQ(c.queued(), 2u);
    // Does two things: it empties the queue and sets the writer to null. The client itself stays
    // usable, so a later offer is still queued but calls nobody.
    c.dropQueued();  // the session ends
    EXPECT_EQ(c.queued(), 0u);
    EXPECT_EQ(c.writer, nullptr);
    EXPECT_TRUE(c.offer(textOf("d")));
    EXPECT_EQ(writer.told, 2) << "a writer gone is told nothing";
    EXPECT_EQ(drain(c), std::vector<std::string>{"text d"});
}

TEST(PhoneRegistry, CountsEachPhoneOnceAndIgnoresStrangers) {
    phoneRegistry phones;
    client a("10.0.0.1"), b("10.0.0.2"), stranger("10.0.0.3");
    // The rows run in order on one registry, so each count builds on the rows before it. Both add
    // and remove return the number of phones after the call, even when they changed nothing.
    const struct {
        const char* what;
        std::size_t (*act)(phoneRegistry&, client&);
        client* who;
        std::size_t count;
    } table[] = {
        {"add a", [](phoneRegistry& r, client& c) { return r.add(c); }, &a, 1},
        {"add a again", [](phoneRegistry& r, client& c) { return r.add(c); }, &a, 1},
        {"add b", [](phoneRegistry& r, client& c) { return r.add(c); }, &b, 2},
        {"remove a stranger", [](phoneRegistry& r, client& c) { return r.remove(c); }, &stranger, 2},
        {"remove a", [](phoneRegistry& r, client& c) { return r.remove(c); }, &a, 1},
        {"remove a again", [](phoneRegistry& r, client& c) { return r.remove(c); }, &a, 1},
        {"remove b", [](phoneRegistry& r, client& c) { return r.remove(c); }, &b, 0},
    };
    for (const auto& row : table) EXPECT_EQ(row.act(phones, *row.who), row.count) << row.what;
}

TEST(PhoneRegistry, TheHelloGoesToEveryoneAndToThoseWhoComeLaterOnce) {
    phoneRegistry phones;
    client early("10.0.0.1"), late("10.0.0.2");
    phones.add(early);
    EXPECT_TRUE(drain(early).empty()) << "no stream yet, no hello";
    phones.greet(std::make_shared<const std::string>("hello 1"));
    EXPECT_EQ(drain(early), std::vector<std::string>{"text hello 1"});
    phones.add(late);
    // The second add finds the phone already registered and must not queue the hello again.
    phones.add(late);
    EXPECT_EQ(drain(late), std::vector<std::string>{"text hello 1"});
    phones.greet(std::make_shared<const std::string>("hello 2"));
    EXPECT_EQ(drain(early), std::vector<std::string>{"text hello 2"});
    EXPECT_EQ(drain(late), std::vector<std::string>{"text hello 2"});
    // Removing a phone makes it a newcomer again. It had already drained "hello 2" and still gets
    // it once more when it returns.
    phones.remove(late);
    phones.add(late);
    EXPECT_EQ(drain(late), std::vector<std::string>{"text hello 2"}) << "the newest hello";
}

TEST(PhoneRegistry, PacketsGoToListenersAndSyncToPhonesInStep) {
    phoneRegistry phones;
    // The four clients cover the combinations of two independent settings: audio selects the
    // packets, and a syncNeedMs above zero selects the sync messages.
    client listener("10.0.0.1"), silent("10.0.0.2"), inStep("10.0.0.3"), both("10.0.0.4");
    listener.audio = true;
    inStep.syncNeedMs = 120;
    both.audio = true;
    both.syncNeedMs = 300;
    for (client* c : {&listener, &silent, &inStep, &both}) phones.add(*c);
    EXPECT_EQ(phones.largestSyncNeed(), 300);
    phones.offerAudio(outMsg{false, std::make_shared<const std::string>("pcm")});
    phones.offerInStep(textOf("sync"));
    const struct {
        client* who;
        std::vector<std::string> got;
    } table[] = {
        {&listener, {"binary pcm"}},
        {&silent, {}},
        {&inStep, {"text sync"}},
        {&both, {"binary pcm", "text sync"}},
    };
    for (const auto& row : table) EXPECT_EQ(drain(*row.who), row.got) << row.who->addr;
    // The field is changed without telling the registry, and the next call already answers 120.
    // The largest need must therefore be worked out from the current values, not remembered from
    // add.
    both.syncNeedMs = 0;
    EXPECT_EQ(phones.largestSyncNeed(), 120);
    phones.remove(inStep);
    EXPECT_EQ(phones.largestSyncNeed(), 0) << "nobody in step";
}

TEST(PhoneRegistry, AFullQueueDropsForThatPhoneOnly) {
    phoneRegistry phones;
    // The slow phone has room for one message and isn't drained in between. It keeps p0, and the
    // later packets p1 and p2 are dropped, not the oldest one, while the other phone gets all
    // three.
    client slow("10.0.0.1", 1), prompt("10.0.0.2");
    slow.audio = prompt.audio = true;
    phones.add(slow);
    phones.add(prompt);
    for (const char* p : {"p0", "p1", "p2"}) phones.offerAudio(outMsg{false, std::make_shared<const std::string>(p)});
    EXPECT_EQ(drain(slow), std::vector<std::string>{"binary p0"});
    EXPECT_EQ(drain(prompt), (std::vector<std::string>{"binary p0", "binary p1", "binary p2"}));
}

}  // namespace
}  // namespace lirvano
