// Invoices and support tickets against the fake service.

#include <gtest/gtest.h>

#include <filesystem>

#include "command_fixture.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

using nlohmann::json;

class Support : public test::CommandFixture {
 protected:
  // Each test starts signed in, with a Downloads folder in place and the sign-in's requests
  // cleared, so only the test's own requests are recorded.
  void SetUp() override {
    CommandFixture::SetUp();
    std::filesystem::create_directories(home() / "Downloads");
    sign_in();
    service_.clear_requests();
  }
  std::filesystem::path invoices() const { return home() / "Downloads" / "Harrowlyne"; }
  // Changes what the fake service serves for the account's first invoice: the disposition header
  // and the PDF bytes.
  void offer_invoice(std::optional<std::string> disposition, std::string pdf) {
    service_.update_account("demo@example.com", [&](test::FakeAccount& account) {
      account.invoices[0].content_disposition = std::move(disposition);
      account.invoices[0].pdf = std::move(pdf);
    });
  }
};

TEST_F(Support, TicketTextsAreCheckedAndSentTrimmed) {
  struct Refusal {
    std::string command;
    json args;
    std::string message;
  };
  // A subject that is blank, including one of non-breaking spaces, or a message that is empty or
  // blank is refused. None of these is sent.
  const std::vector<Refusal> refusals = {
      {"create_ticket", {{"title", " \t"}, {"message", "m"}}, "Add a subject and a message."},
      {"create_ticket",
       {{"title", "\u00a0\u00a0"}, {"message", "m"}},
       "Add a subject and a message."},
      {"create_ticket", {{"title", "Help"}, {"message", ""}}, "Add a subject and a message."},
      {"reply_ticket", {{"ticketId", 123456}, {"message", "\n\t"}}, "Write a reply first."},
  };
  for (const Refusal& row : refusals) {
    SCOPED_TRACE(row.args.dump());
    json reply = error(row.command, row.args);
    EXPECT_EQ(reply["code"], "invalid_input");
    EXPECT_EQ(reply["message"], row.message);
  }
  EXPECT_TRUE(service_.requests().empty());

  json created = ok("create_ticket", {{"title", " Slow "}, {"message", "It is slow.\n"}});
  EXPECT_EQ(created["title"], "Slow");
  // The exact body shows that both fields were trimmed before sending.
  EXPECT_EQ(service_.last_request()->body, R"({"message":"It is slow.","title":"Slow"})");
  const std::uint64_t id = created["id"];

  json replied = ok("reply_ticket", {{"ticketId", id}, {"message", "  More detail. "}});
  EXPECT_EQ(service_.last_request()->path, "/support/tickets/" + std::to_string(id) + "/reply");
  EXPECT_EQ(service_.last_request()->body, R"({"message":"More detail."})");
  ASSERT_EQ(replied["responses"].size(), 1u);
  EXPECT_EQ(replied["responses"][0]["message"], "More detail.");

  json ticket = ok("get_ticket", {{"ticketId", id}});
  EXPECT_EQ(ticket, replied);
  json list = ok("list_tickets");
  // The list holds two tickets, with the new one first. It is fetched with a page size of 50.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(service_.requests().back().path, "/support/tickets?per_page=50");
}

TEST_F(Support, TicketIdsGoIntoThePathAsGivenAndFailuresKeepTheirKinds) {
  // Id 0 is sent unchanged and the service's refusal comes back as "api". The largest 64-bit value
  // also goes into the path unchanged.
  EXPECT_EQ(error("get_ticket", {{"ticketId", 0}})["code"], "api");
  EXPECT_EQ(service_.last_request()->path, "/support/tickets/0");
  error("reply_ticket", {{"ticketId", 18446744073709551615u}, {"message", "x"}});
  EXPECT_EQ(service_.last_request()->path, "/support/tickets/18446744073709551615/reply");

  // A 200 whose data is null is a "decode" error, and its message quotes the body.
  service_.script({"GET", "/support/tickets/6001", 200, R"({"data":null})"});
  json reply = error("get_ticket", {{"ticketId", 6001}});
  EXPECT_EQ(reply["code"], "decode");
  EXPECT_NE(reply["message"].get<std::string>().find(R"((body: {"data":null}))"),
            std::string::npos);

  // Rejected before the command: nothing is sent.
  service_.clear_requests();
  // A negative id, a fraction and a string are refused while the arguments are bound, before any
  // request is made.
  for (const json& id : {json(-1), json(1.5), json("7")}) {
    EXPECT_EQ(call("get_ticket", {{"ticketId", id}}).kind, CommandReply::Kind::RejectedWithText);
  }
  EXPECT_TRUE(service_.requests().empty());

  ok("logout");
  // After sign-out, the request is sent without a token and fails as "unauthenticated".
  EXPECT_EQ(error("list_tickets")["code"], "unauthenticated");
  EXPECT_EQ(service_.last_request()->header_count("Authorization"), 0u);
}

TEST_F(Support, InvoicesAreListedAndSavedWholeUnderDownloads) {
  json list = ok("list_invoices");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 8001);
  EXPECT_EQ(list[0]["currency"]["symbol"], "€");
  EXPECT_EQ(service_.last_request()->path, "/invoices?per_page=50");

  const std::string pdf = service_.account("demo@example.com")->invoices[0].pdf;
  json path = ok("download_invoice", {{"orderId", 8001}});
  // The file is saved under Downloads/Harrowlyne, and its contents must match the fake's PDF
  // exactly.
  EXPECT_EQ(path, (invoices() / "invoice-ORD-7001.pdf").string());
  EXPECT_EQ(test::read_file(path.get<std::string>()), pdf);
  EXPECT_EQ(service_.last_request()->path, "/invoices/8001/pdf");
  // The PDF request still asks for JSON in its Accept header.
  EXPECT_EQ(service_.last_request()->header("Accept"),
            std::optional<std::string>("application/json"));

  // A second download of the same name replaces the first; an empty body is an empty file.
  offer_invoice("attachment; filename=\"invoice-ORD-7001.pdf\"", "");
  EXPECT_EQ(ok("download_invoice", {{"orderId", 8001}}), path);
  EXPECT_EQ(test::read_file(path.get<std::string>()), "");
  // A header with a byte outside visible ASCII is no header: the name comes from the id.
  offer_invoice("attachment; filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"", "x");
  EXPECT_EQ(ok("download_invoice", {{"orderId", 8001}}),
            (invoices() / "invoice-8001.pdf").string());
  // A name longer than a file system takes is cut short, not refused.
  const std::string long_name = std::string(300, 'n') + ".pdf";
  offer_invoice("attachment; filename=" + long_name, "long");
  json shortened = ok("download_invoice", {{"orderId", 8001}});
  // 300 'n' characters plus ".pdf" are cut to the first 116 characters and ".pdf" is put back,
  // giving a 120-character name.
  EXPECT_EQ(shortened, (invoices() / (long_name.substr(0, 116) + ".pdf")).string());
  EXPECT_EQ(test::read_file(shortened.get<std::string>()), "long");
  std::size_t files = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(invoices()))
    ++files;
  // The three names are the service's name, the id-based name and the shortened name. A fourth
  // file would be a temporary file left behind.
  EXPECT_EQ(files, 3u);  // no temporary file left behind
}

TEST_F(Support, AFailedDownloadTouchesNoFile) {
  struct Row {
    std::uint64_t id;
    std::optional<test::Script> script;
    std::string code;
  };
  // An unknown invoice fails as "api", a 401 as "unauthenticated" and a scripted status of 0 as
  // "network". In none of these cases is the invoice folder created.
  const std::vector<Row> rows = {
      {9999, std::nullopt, "api"},
      {8001, test::Script{"GET", "/invoices/8001/pdf", 401, "{}"}, "unauthenticated"},
      {8001, test::Script{"GET", "/invoices/8001/pdf", 0, "", "", {}, {}, 10}, "network"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    if (row.script) service_.script(*row.script);
    EXPECT_EQ(error("download_invoice", {{"orderId", row.id}})["code"], row.code);
    EXPECT_FALSE(std::filesystem::exists(invoices()));
  }
  // A folder that cannot be made is an I/O error.
  test::write_file(invoices(), "a file where the folder goes");
  EXPECT_EQ(error("download_invoice", {{"orderId", 8001}})["code"], "io");
}

}  // namespace
}  // namespace hl
