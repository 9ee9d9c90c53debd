// Change notification: who is called, in which order, and what leaving a subject during a
// notification does, on one thread and on several.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "registerlayer/observable/subject.h"
#include "registerlayer/observable/value.h"

namespace {

using observable::subject;
using observable::subscription;

// What a subscriber does inside its call during the first notification.
enum class During { Nothing, LeaveItself, RemoveA, RemoveB, RemoveC, AddD };

struct NotifyCase {
    const char* name;
    std::array<During, 3> during;  // of A, B, C
    std::string droppedBefore;     // subscriptions destroyed before the first notification
    std::string first;             // calls of the first notification
    std::string second;            // calls of the second
};

const NotifyCase kNotifyCases[] = {
    {"every subscriber in the order they subscribed", {}, "", "ABC", "ABC"},
    {"a destroyed subscription is not called", {}, "B", "AC", "AC"},
    {"every subscription destroyed", {}, "ABC", "", ""},
    {"leaving itself during its call", {During::Nothing, During::LeaveItself}, "", "ABC", "AC"},
    {"removing a later one during a call", {During::RemoveC}, "", "AB", "AB"},
    {"removing an earlier one during a call",
     {During::Nothing, During::Nothing, During::RemoveA},
     "",
     "ABC",
     "BC"},
    {"removing the next one before its call",
     {During::RemoveB, During::LeaveItself},
     "",
     "AC",
     "AC"},
    {"everyone leaves during their calls",
     {During::LeaveItself, During::LeaveItself, During::LeaveItself},
     "",
     "ABC",
     ""},
    {"the last leaves and the first goes by the middle one",
     {During::Nothing, During::RemoveA, During::LeaveItself},
     "",
     "ABC",
     "B"},
    {"a newcomer is called from the next notification on", {During::AddD}, "", "ABC", "ABCD"},
};

class NotifyCases : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyCases, CallsAsExpected) {
    const NotifyCase& c = GetParam();
    subject<void(int)> s;
    std::string calls;
    std::array<subscription, 4> subs;  // A, B, C, D
    bool first = true;
    auto act = [&](During what, size_t self) {
        switch (what) {
            case During::Nothing:
                break;
            case During::LeaveItself:
                subs[self].unsubscribe();
                break;
            case During::RemoveA:
            case During::RemoveB:
            case During::RemoveC:
                subs[static_cast<size_t>(what) - static_cast<size_t>(During::RemoveA)]
                    .unsubscribe();
                break;
            case During::AddD:
                subs[3] = s.subscribe([&calls](int) { calls += 'D'; });
                break;
        }
    };
    for (size_t i = 0; i < 3; ++i) {
        subs[i] = s.subscribe([&, i](int value) {
            EXPECT_EQ(value, 7);
            calls += static_cast<char>('A' + i);
            if (first) {
                act(c.during[i], i);
            }
        });
    }
    for (char dropped : c.droppedBefore) {
        subs[static_cast<size_t>(dropped - 'A')] = subscription();
    }
    s.notify(7);
    EXPECT_EQ(calls, c.first);
    first = false;
    calls.clear();
    s.notify(7);
    EXPECT_EQ(calls, c.second);
}

INSTANTIATE_TEST_SUITE_P(Subject, NotifyCases, ::testing::ValuesIn(kNotifyCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(Subject, SubscriptionsOutliveTheirSubject) {
    subscription kept;
    {
        subject<void()> s;
        kept = s.subscribe([] {});
        EXPECT_TRUE(kept.subscribed());
    }
    EXPECT_FALSE(kept.subscribed());
    kept.unsubscribe();  // nothing left to leave
}

TEST(Subject, ACallbackMayDestroyTheSubject) {
    auto s = std::make_unique<subject<void()>>();
    int calls = 0;
    subscription a = s->subscribe([&] {
        ++calls;
        s.reset();
    });
    subscription b = s->subscribe([&] { ++calls; });
    s->notify();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(a.subscribed());
}

TEST(Subject, AThrowingSubscriberEndsTheNotificationOnly) {
    subject<void(int)> s;
    std::string calls;
    bool fail = true;
    subscription a = s.subscribe([&](int) { calls += 'A'; });
    subscription b = s.subscribe([&](int) {
        calls += 'B';
        if (fail) {
            throw std::out_of_range("subscriber");
        }
    });
    subscription c = s.subscribe([&](int) { calls += 'C'; });
    EXPECT_THROW(s.notify(1), std::out_of_range);
    EXPECT_EQ(calls, "AB");
    // The walk that threw is over: leaving does not wait for it, the next walk calls everyone.
    fail = false;
    a.unsubscribe();
    calls.clear();
    s.notify(1);
    EXPECT_EQ(calls, "BC");
}

TEST(Subject, AnEmptyCallbackRaisesBadFunctionCall) {
    subject<void()> s;
    subscription empty = s.subscribe(nullptr);
    EXPECT_THROW(s.notify(), std::bad_function_call);
}

// Notifications run on several threads while subscribers come and go on others. Once
// unsubscribe has returned, the subscriber's data is freed at once: a call after that reads
// freed memory (the sanitizers see it) and finds the subscriber marked as gone.
TEST(SubjectThreads, NoCallAfterUnsubscribeReturned) {
    subject<void(int)> s;
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};
    subscription steady = s.subscribe([](int) {});
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 2; ++t) {
        notifiers.emplace_back([&] {
            while (!stop.load()) {
                s.notify(1);
            }
        });
    }
    struct Subscriber {
        std::atomic<bool> gone{false};
        std::atomic<int> calls{0};
    };
    auto churn = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            auto data = std::make_unique<Subscriber>();
            subscription sub = s.subscribe([&lateCalls, d = data.get()](int v) {
                if (d->gone.load()) {
                    ++lateCalls;
                }
                d->calls.fetch_add(v);
            });
            // Some call is under way or done before leaving, so leaving races with calls.
            while (data->calls.load() == 0) {
                std::this_thread::yield();
            }
            sub.unsubscribe();
            data->gone = true;
            data.reset();
        }
    };
    std::thread other(churn, 200);
    churn(200);
    other.join();
    stop = true;
    for (auto& t : notifiers) {
        t.join();
    }
    EXPECT_EQ(lateCalls.load(), 0);
}

// A subscriber removed by another subscriber's callback on one thread while its own callback
// runs on another thread: the removal waits for that call, so the data it uses can go at once.
TEST(SubjectThreads, RemovingAnotherWaitsForItsCallOnAnotherThread) {
    subject<void(int)> s;
    std::atomic<bool> insideB{false};
    std::atomic<bool> release{false};
    std::atomic<bool> doneB{false};
    bool doneWhenRemoved = false;
    auto dataB = std::make_unique<std::atomic<int>>(0);
    subscription b;
    subscription a = s.subscribe([&](int who) {
        if (who == 1) {
            // Thread 1 removes B while thread 2 is inside B's callback.
            while (!insideB.load()) {
                std::this_thread::yield();
            }
            release = true;
            b.unsubscribe();
            doneWhenRemoved = doneB.load();
            dataB.reset();
        }
    });
    std::atomic<int>* rawB = dataB.get();
    b = s.subscribe([&, rawB](int who) {
        if (who == 2) {
            insideB = true;
            while (!release.load()) {
                std::this_thread::yield();
            }
            rawB->fetch_add(1);  // still valid: the removal waits for this call to end
            doneB = true;
        }
    });
    std::thread t2([&] { s.notify(2); });
    s.notify(1);
    t2.join();
    EXPECT_TRUE(doneWhenRemoved);
}

// --- observable values

using Bytes16 = std::array<unsigned char, 16>;

class CountingUpdater : public observable::value_updater<Bytes16> {
public:
    void attach(std::function<void(const Bytes16&)> store) override { m_store = std::move(store); }
    void push(const Bytes16& next) { m_store(next); }

private:
    std::function<void(const Bytes16&)> m_store;
};

TEST(Value, AnnouncesChangesOnlyChangeSubjectFirst) {
    observable::value<Bytes16> v;
    std::vector<std::string> events;
    subscription changed = v.change_subject().subscribe([&] { events.push_back("change"); });
    subscription valued = v.value_subject().subscribe(
        [&](const Bytes16& b) { events.push_back("value " + std::to_string(b[5])); });
    v.set(Bytes16{});  // equal to the stored zeros
    EXPECT_TRUE(events.empty());
    Bytes16 one{};
    one[5] = 9;
    v.set(one);
    EXPECT_EQ(events, (std::vector<std::string>{"change", "value 9"}));
    EXPECT_EQ(v.get(), one);
}

TEST(Value, AnUpdaterMakesItReadOnly) {
    observable::value<Bytes16> v;
    auto updater = std::make_unique<CountingUpdater>();
    CountingUpdater* raw = updater.get();
    v.set_updater(std::move(updater));
    int changes = 0;
    subscription changed = v.change_subject().subscribe([&] { ++changes; });
    try {
        v.set(Bytes16{});  // refused even though nothing would change
        ADD_FAILURE() << "set did not throw";
    } catch (const observable::readonly_value& e) {
        EXPECT_STREQ(
            e.what(),
            "Can't set a value that has an associated updater. These values are readonly.");
    }
    Bytes16 next{};
    next[0] = 1;
    EXPECT_THROW(v.set(next), std::runtime_error);
    EXPECT_EQ(v.get(), Bytes16{});
    EXPECT_EQ(changes, 0);
    raw->push(next);
    EXPECT_EQ(v.get(), next);
    EXPECT_EQ(changes, 1);
}

TEST(Value, DestructionAnnouncesItselfOnceWhileIntact) {
    auto v = std::make_unique<observable::value<int>>(42);
    const observable::value<int>* raw = v.get();
    std::vector<int> seen;
    subscription gone = v->destroyed_subject().subscribe([&] { seen.push_back(raw->get()); });
    subscription changed = v->change_subject().subscribe([&] { seen.push_back(-1); });
    v.reset();
    EXPECT_EQ(seen, std::vector<int>{42});
    EXPECT_FALSE(gone.subscribed());
}

}  // namespace
