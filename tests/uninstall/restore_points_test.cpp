// Capabilities and restore points over fake System Restore calls, and the event-log
// confirmation read from recorded wevtutil output.
#include "uninstall/restore_points.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/files.hpp"
#include "core/time.hpp"

namespace {

using namespace ondra::uninstall;
namespace platform = ondra::platform;

// The library object may be destroyed after a load, so it owns nothing. The queue of answers and
// the list of descriptions belong to the FakeMachine and can be read after the call.
class FakeLibrary : public platform::SystemRestoreLibrary {
 public:
  explicit FakeLibrary(std::deque<platform::RestorePointCall>* answers, std::vector<std::u16string>* seen)
      : answers_(answers), seen_(seen) {}
  platform::RestorePointCall set_restore_point(std::u16string_view description, std::uint32_t, std::int64_t) override {
    // Recorded before the answer is taken, so a refused call leaves its description too.
    seen_->emplace_back(description);
    // Each call uses up one answer, and reading the front of an empty queue is undefined. A test
    // has to queue an answer for every call it causes: two for a complete point, one if the
    // beginning is refused.
    auto answer = answers_->front();
    answers_->pop_front();
    return answer;
  }

 private:
  std::deque<platform::RestorePointCall>* answers_;
  std::vector<std::u16string>* seen_;
};

// Starts as an elevated machine with the library, so a test sets only what it wants to be
// different.
struct FakeMachine {
  bool elevated = true;
  bool has_library = true;
  int loads = 0;
  std::deque<platform::RestorePointCall> answers;
  std::vector<std::u16string> descriptions;
  std::string events;
  int queries = 0;
  // Begins at the real time, but afterwards only the fake sleep moves it. Waiting for a deadline
  // therefore takes no real time.
  ondra::core::Instant clock = ondra::core::monotonic_now();

  RestorePointFacilities facilities() {
    // The functions hold a pointer to this machine and read its fields when called. It must
    // outlive them, and later changes to its fields take effect.
    return RestorePointFacilities{
        .is_elevated = [this] { return elevated; },
        .load_library = [this]() -> std::unique_ptr<platform::SystemRestoreLibrary> {
          // Counted before the check, so a load that finds no library is counted as well.
          ++loads;
          if (!has_library) return nullptr;
          return std::make_unique<FakeLibrary>(&answers, &descriptions);
        },
        .init_com = [] {},
        .query_events = [this]() -> ondra::core::Result<ondra::core::ChildOutput> {
          // The number of queries shows how often the confirmation was tried.
          ++queries;
          ondra::core::ChildOutput output;
          output.exit_code = 0;
          output.stdout_bytes = events;
          return output;
        },
        .sleep = [this](std::chrono::milliseconds pause) { clock += pause; },
        .monotonic_now = [this] { return clock; },
        .now_unix_ms = [] { return std::uint64_t{1'714'558'830'000}; },  // 2024-05-01T10:20:30Z
    };
  }
};

TEST(Capabilities, TheAdministratorReasonWinsOverTheMissingLibrary) {
  FakeMachine machine;
  machine.elevated = false;
  auto capabilities = query_uninstall_capabilities(machine.facilities());
  // Without rights the feature still counts as supported. The reason tells the user what to do, so
  // support and availability are separate answers.
  EXPECT_EQ(to_json(capabilities).dump(),
            R"({"elevated":false,"restorePointSupported":true,"restorePointUnavailableReason":"Requer privilégio )"
            R"(administrativo: reinicie o Ondra como administrador para gravar um ponto de restauração.",)"
            R"("verificationAvailable":true})");
  machine.elevated = true;
  // Now the rights are there, and the missing library is the only thing left to report.
  // Verification is reported as unavailable too.
  machine.has_library = false;
  capabilities = query_uninstall_capabilities(machine.facilities());
  EXPECT_EQ(capabilities.restore_point_unavailable_reason, "Esta edição do Windows não expõe o System Restore.");
  EXPECT_FALSE(capabilities.verification_available);
  machine.has_library = true;
  EXPECT_EQ(query_uninstall_capabilities(machine.facilities()).restore_point_unavailable_reason, std::nullopt);
}

TEST(RestorePoints, WithoutRightsNothingIsLoaded) {
  FakeMachine machine;
  machine.elevated = false;
  const auto result = create_restore_point(machine.facilities(), "  Ondra antes  ");
  // Rights are checked before the library is loaded. No answers are queued either, so a call to
  // the library would have nothing to return.
  EXPECT_EQ(machine.loads, 0);
  EXPECT_FALSE(result.created);
  EXPECT_EQ(result.sequence_number, 0);
  // The description is trimmed even when the request is refused.
  EXPECT_EQ(result.description, "Ondra antes");
  EXPECT_EQ(
      result.unavailable_reason,
      "O ponto de restauração exige privilégio administrativo. Reinicie o Ondra como administrador para usar esta "
      "opção.");
}

TEST(RestorePoints, RefusalsKeepTheirStatusAndTheBeginningsNumber) {
  FakeMachine machine;
  // The fields are success, status and sequence number. One answer is enough, because a refused
  // beginning is not followed by a second call.
  machine.answers = {{false, 1057, 0}};
  auto result = create_restore_point(machine.facilities(), "x");
  EXPECT_EQ(result.unavailable_reason, "O serviço System Restore está desativado nesta instalação.");
  EXPECT_EQ(result.sequence_number, 0);

  // The beginning succeeds with number 57, and the end is refused with status 5, access denied,
  // and number 0. The result has to keep 57 and not take the 0 of the failed call.
  machine.answers = {{true, 0, 57}, {false, 5, 0}};
  result = create_restore_point(machine.facilities(), "x");
  EXPECT_FALSE(result.created);
  EXPECT_EQ(result.sequence_number, 57);
  EXPECT_EQ(result.unavailable_reason,
            "O Windows recusou a criação do ponto de restauração por falta de privilégio administrativo.");

  // A refusal with status 0 must still give a reason, or the point would be neither created nor
  // explained.
  machine.answers = {{false, 0, 0}};
  EXPECT_EQ(create_restore_point(machine.facilities(), "x").unavailable_reason, restore_point_status_text(0));
  // A code without a text of its own appears in the message as a number.
  EXPECT_EQ(restore_point_status_text(1234), "O System Restore falhou (código 1234).");
}

TEST(RestorePoints, ALongDescriptionIsCutTo200Characters) {
  FakeMachine machine;
  machine.answers = {{true, 0, 9}, {true, 0, 9}};
  // The event lies one second after the fake clock's time and holds 200 letters. A search for the
  // uncut 300 would not find it, so the confirmation has to use the shortened description.
  machine.events = "<Event><System><TimeCreated SystemTime=\"2024-05-01T10:20:31Z\"/></System>" +
                   std::string(300, 'd').substr(0, 200) + "</Event>";
  const auto result = create_restore_point(machine.facilities(), std::string(300, 'd'));
  EXPECT_EQ(result.description, std::string(200, 'd'));
  EXPECT_EQ(machine.descriptions.front().size(), 200u);
  EXPECT_TRUE(result.created);
  EXPECT_TRUE(result.verified);
  // The first query already finds the event, so there is no pause and no second try.
  EXPECT_EQ(machine.queries, 1);
}

TEST(RestorePoints, AnUnconfirmedPointStaysCreatedAfterTheDeadline) {
  FakeMachine machine;
  machine.answers = {{true, 0, 3}, {true, 0, 3}};
  // The query itself succeeds but finds no event, which makes the loop try again until the
  // deadline.
  machine.events = "<Events></Events>";
  const auto result = create_restore_point(machine.facilities(), "Ondra & co");
  EXPECT_TRUE(result.created);
  EXPECT_FALSE(result.verified);
  // A point without confirmation is not a failure, so no reason is given.
  EXPECT_EQ(result.unavailable_reason, std::nullopt);
  EXPECT_EQ(machine.queries, 31);  // at once, then every 1.5 s until 45 s have passed
}

TEST(RestorePointEvents, TheRecordedLogIsSearchedByDescriptionAndTime) {
  // The variable has to be set before the test runs, because a std::string cannot be built from a
  // null pointer.
  const auto xml = ondra::core::read_file(std::string(std::getenv("ONDRA_TEST_FIXTURES")) +
                                          "/uninstall/wevtutil_system_restore.xml");
  ASSERT_TRUE(xml);
  // Events before this moment do not count, so an older point with the same description cannot
  // confirm a new one.
  const std::int64_t reference = *ondra::core::parse_rfc3339_unix_ms("2024-05-01T10:20:30.000Z");
  // wevtutil quotes its attributes with apostrophes.
  EXPECT_TRUE(restore_point_event_found(*xml, "Ondra antes de desinstalar App", reference));
  EXPECT_TRUE(restore_point_event_found(*xml, "Ondra antes de desinstalar Exact", reference));
  // The event that carries this description is a second too early.
  EXPECT_FALSE(restore_point_event_found(*xml, "Ondra antes de desinstalar Old", reference));
  // The first event with this description has a time that does not read; the next one counts.
  EXPECT_TRUE(restore_point_event_found(*xml, "Ondra antes de desinstalar Twice", reference));
  // Texts are compared as they read, not as the XML writes them: a name with "&" is found.
  EXPECT_TRUE(restore_point_event_found(*xml, "Ondra & co", reference));
  // The search text is taken literally. The log's "&amp;" is decoded to "&" before the comparison,
  // so the escaped form matches nothing.
  EXPECT_FALSE(restore_point_event_found(*xml, "Ondra &amp; co", reference));
}

TEST(RestorePointEvents, AnEventBrokenOverLinesReadsAsOnOneLine) {
  const std::int64_t reference = *ondra::core::parse_rfc3339_unix_ms("2024-05-01T10:20:30.000Z");
  // The first event breaks inside the TimeCreated tag and has seven digits of fraction in its
  // time. The second has a time but no description and the third a description but no time, so
  // only a search that crosses event borders could join them.
  const std::string broken =
      "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\">\r\n"
      "  <System>\r\n    <Provider Name=\"System Restore\"/>\r\n"
      "    <TimeCreated\r\n      SystemTime=\"2024-05-01T10:20:41.5507532Z\"/>\r\n  </System>\r\n"
      "  <EventData>\r\n    <Data>Ondra antes de desinstalar App</Data>\r\n  </EventData>\r\n</Event>\r\n"
      "<Event><System><TimeCreated SystemTime='2024-05-01T10:20:50Z'/></System></Event>\r\n"
      "<Event><EventData><Data>Ondra antes de desinstalar Sem hora</Data></EventData></Event>\r\n";
  EXPECT_TRUE(restore_point_event_found(broken, "Ondra antes de desinstalar App", reference));
  // The time of one event and the description of another make no match.
  EXPECT_FALSE(restore_point_event_found(broken, "Ondra antes de desinstalar Sem hora", reference));
  EXPECT_TRUE(restore_point_event_found(broken, "", reference));
}

}  // namespace
