/*
 * Runs the station's HTTP server over a real document and database, with ScriptedScheduler in
 * place of the archiving scheduler, and sends it requests through an httplib client on the
 * loopback address. Each test opens the database and tables in a fresh temp folder, then builds
 * the document and the server. TearDown stops the server before it closes the document and the
 * database. The tests cover refusal of requests that lack the token or carry a foreign Host or
 * Origin, passwords kept out of every answer, the add-site checks and their messages, the modes of
 * new files, refused names, and SiteRow's texts.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ScriptedScheduler.h"
#include "TempDir.h"
#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogger.h"
#include "app/ui/CQuillfenDoc.h"
#include "app/ui/SiteRow.h"
#include "app/ui/ScheduleWizard.h"
#include "app/ui/StationServer.h"
#include "base/FileModes.h"
#include "database/DataWarehouse.h"

namespace {

// The only token the server accepts. The tests send variants of it that must fail.
constexpr const char* Token = "0123456789abcdef0123456789abcdef";
// Holds a single quote and a percent sign. No response body may contain it.
constexpr const char* Password = "s3cr'et%pw";

class StationServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DataWarehouse::instance().open(dir.file("app.db"), 1000);
        ASSERT_TRUE(SiteContainer::instance().load());
        ASSERT_TRUE(SystemLogger::instance().open());
        doc = std::make_unique<CQuillfenDoc>(scheduler, nullptr);
        doc->open(false);
        doc->initialiseSchedules();
        // New site folders are created under the temp folder given here, which is why the tests
        // look for dir.file("Cam").
        server = std::make_unique<StationServer>(*doc, scheduler, Token, dir.path().string());
        // Binding port 0 lets the system choose a free port. The client then connects to whatever
        // port() reports.
        ASSERT_GT(server->bind(0), 0);
        server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }
    void TearDown() override {
        // The server stops first, so no request is still being served while the document and the
        // database close.
        server->stop();
        doc->close();
        DataWarehouse::instance().close();
    }

    httplib::Headers withToken(const std::string& token = Token) { return {{"Authorization", "Bearer " + token}}; }

    // A new site as `quillfen site add` sends it, small storages unless `sizeGB` says.
    nlohmann::json newSite(const std::string& name, int port = 10102, double sizeGB = 0.5) {
        // Port 10102 lies inside the accepted 1501..32001 range, and 0.5 GB is accepted as a size.
        // With the defaults, only the name decides whether an add passes.
        return {{"name", name}, {"address", "127.0.0.1"}, {"port", port}, {"user", "admin"},
                {"password", Password}, {"storages", 1}, {"sizeGB", sizeGB}};
    }

    httplib::Result post(const std::string& path, const nlohmann::json& body, const httplib::Headers& headers) {
        return client->Post(path.c_str(), headers, body.dump(), "application/json");
    }
    std::string errorOf(const httplib::Result& result) {
        return nlohmann::json::parse(result->body).value("error", "");
    }
    size_t siteCount() { return SiteContainer::instance().snapshots().size(); }

    TempDir dir;
    ScriptedScheduler scheduler;
    std::unique_ptr<CQuillfenDoc> doc;
    std::unique_ptr<StationServer> server;
    std::unique_ptr<httplib::Client> client;
};

}  // namespace

TEST_F(StationServerTest, RequestsWithoutTheTokenOrFromForeignPagesAreRefusedAndChangeNothing) {
    // No credentials at all gives 401.
    EXPECT_EQ(client->Get("/api/sites")->status, 401);
    // This token differs from the real one only in the case of its last character, so the
    // comparison is case sensitive.
    EXPECT_EQ(client->Get("/api/sites", withToken("0123456789abcdef0123456789abcdeF"))->status, 401);
    EXPECT_EQ(client->Get("/api/sites", withToken(""))->status, 401);
    // The same token in a quillfen_token cookie is accepted in place of the Authorization header.
    EXPECT_EQ(client->Get("/api/sites", {{"Cookie", std::string("quillfen_token=") + Token}})->status, 200);

    httplib::Headers foreignHost = withToken();
    foreignHost.emplace("Host", "attacker.example:" + std::to_string(server->port()));
    // A Host that names another server gives 403 even with the right token, not 401.
    EXPECT_EQ(client->Get("/api/sites", foreignHost)->status, 403);
    httplib::Headers foreignOrigin = withToken();
    foreignOrigin.emplace("Origin", "http://attacker.example");
    EXPECT_EQ(post("/api/sites", newSite("Cam"), foreignOrigin)->status, 403);
    // Without any header, the token check answers first with 401.
    EXPECT_EQ(post("/api/sites", newSite("Cam"), {})->status, 401);
    EXPECT_EQ(post("/api/sites", newSite("Cam"), foreignHost)->status, 403);
    // None of the refused adds created a site.
    EXPECT_EQ(siteCount(), 0u);

    ASSERT_EQ(post("/api/sites", newSite("Cam"), withToken())->status, 201);
    // Clears the commands the accepted add sent, so the next take shows only what the refused
    // requests caused.
    scheduler.take();
    EXPECT_EQ(post("/api/sites/0/stop", {}, {})->status, 401);
    EXPECT_EQ(post("/api/sites/0/delete", {{"deleteFiles", true}}, foreignHost)->status, 403);
    EXPECT_EQ(post("/api/stop-all", {}, withToken("wrong"))->status, 401);
    EXPECT_TRUE(scheduler.take().empty());
    // The site is still archiving, because the refused stop never reached the document.
    EXPECT_TRUE(SiteContainer::instance().snapshot(0)->archiving());

    httplib::Headers sameOrigin = withToken();
    sameOrigin.emplace("Origin", "http://127.0.0.1:" + std::to_string(server->port()));
    // An Origin that names the server's own loopback address and port is let through.
    EXPECT_EQ(post("/api/sites/0/stop", {}, sameOrigin)->status, 200);
}

TEST_F(StationServerTest, NoAnswerHoldsAPassword) {
    httplib::Result added = post("/api/sites", newSite("Cam"), withToken());
    ASSERT_EQ(added->status, 201) << added->body;
    // The update changes the password and the address together, and the answer reports the change.
    nlohmann::json update = {{"password", "an0ther'pw"}, {"address", "10.1.1.1"}};
    httplib::Result updated = post("/api/sites/0/update", update, withToken());
    ASSERT_EQ(updated->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(updated->body)["changed"].get<bool>());
    // Key 0 is the first schedule made, and the new password reaches the scheduler's settings.
    EXPECT_EQ(scheduler.schedules[0].settings.password, "an0ther'pw");
    // Checks the add answer, the update answer, the site list and the single-site answer.
    for (const std::string& body : {added->body, updated->body, client->Get("/api/sites", withToken())->body,
                                    client->Get("/api/sites/0", withToken())->body}) {
        EXPECT_EQ(body.find(Password), std::string::npos) << body;
        EXPECT_EQ(body.find("an0ther"), std::string::npos) << body;
        // Not even the field name may appear, so no password field is sent, even an empty one.
        EXPECT_EQ(body.find("password"), std::string::npos) << body;
    }
}

TEST_F(StationServerTest, NewSitesPassTheWizardsChecks) {
    // Ports 1500 and 32002 sit just outside the range. The later add on port 32001 shows the upper
    // end is inclusive.
    EXPECT_EQ(errorOf(post("/api/sites", newSite("Cam", 1500), withToken())), "Playback port must be between 1501 ~ 32001.");
    EXPECT_EQ(errorOf(post("/api/sites", newSite("Cam", 32002), withToken())), "Playback port must be between 1501 ~ 32001.");
    // Port 1501 is valid here, so only the 0.49 GB size is refused.
    EXPECT_EQ(errorOf(post("/api/sites", newSite("Cam", 1501, 0.49), withToken())), "Storage Size must be larger than 0.5 GB.");
    nlohmann::json unnamed = newSite("");
    EXPECT_EQ(errorOf(post("/api/sites", unnamed, withToken())), "Site Name cannot be empty.");
    EXPECT_EQ(siteCount(), 0u);

    // Port 32001, at the edge of the range, is accepted.
    ASSERT_EQ(post("/api/sites", newSite("Cam", 32001), withToken())->status, 201);
    // Each flag added below answers one question and brings the next check to the surface.
    // sameName leads to the existing group file, and overwriteGroupFile then meets that file in
    // use by the first Cam.
    EXPECT_EQ(errorOf(post("/api/sites", newSite("Cam", 1501), withToken())),
              "There is a site with same name. Will you continue anyway?");
    nlohmann::json again = newSite("Cam", 1501);
    again["sameName"] = true;
    EXPECT_EQ(errorOf(post("/api/sites", again, withToken())), "The storage group file already exists. Overwrite?");
    again["overwriteGroupFile"] = true;
    EXPECT_EQ(errorOf(post("/api/sites", again, withToken())),
              "Cannot overwrite : Storage group file in use by another site or application.");
    EXPECT_EQ(siteCount(), 1u);

    nlohmann::json placed = newSite("Yard");
    // The group file is placed directly in dir. Two storages of 0.5 GB give a capacity of "1 GB",
    // and the second storage file appears beside the group file.
    placed["groupFile"] = dir.file("elsewhere.strgx");
    placed["storages"] = 2;
    httplib::Result made = post("/api/sites", placed, withToken());
    ASSERT_EQ(made->status, 201) << made->body;
    EXPECT_EQ(nlohmann::json::parse(made->body)["site"]["capacityText"], "1 GB");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Yard 2.strg")));
    // An empty name is refused for a rename too.
    EXPECT_EQ(post("/api/sites/1/rename", {{"name", ""}}, withToken())->status, 409);
    // No site 9 exists, so the answer is 404.
    EXPECT_EQ(post("/api/sites/9/start", {}, withToken())->status, 404);
}

// The archive is the user's alone, whatever the umask, unless the station was told to let
// the user's group read it.
TEST_F(StationServerTest, NewFoldersStoragesAndGroupFilesArePrivateUnlessGroupReadable) {
    // Masks with 07777, so setuid, setgid and sticky bits would show as well as the permission
    // bits.
    auto modeOf = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    // With umask 0, the private modes must come from the station itself and not from the process
    // mask. The old mask is kept so it can be restored.
    mode_t previous = ::umask(0);
    ASSERT_EQ(post("/api/sites", newSite("Cam"), withToken())->status, 201);
    EXPECT_EQ(modeOf(dir.file("Cam")), 0700u);
    EXPECT_EQ(modeOf(dir.file("Cam/Cam.strgx")), 0600u);
    EXPECT_EQ(modeOf(dir.file("Cam/Cam 1.strg")), 0600u);

    // Group-readable mode is switched off and the umask restored before the ASSERT. A failing
    // assert therefore cannot leave either setting on for later tests.
    FileModes::setGroupReadable(true);
    httplib::Result shared = post("/api/sites", newSite("Yard"), withToken());
    FileModes::setGroupReadable(false);
    ::umask(previous);
    ASSERT_EQ(shared->status, 201) << shared->body;
    // Group-readable gives the group read (and exec on the folder) while others still get nothing:
    // 0750 and 0640.
    EXPECT_EQ(modeOf(dir.file("Yard")), 0750u);
    EXPECT_EQ(modeOf(dir.file("Yard/Yard.strgx")), 0640u);
    EXPECT_EQ(modeOf(dir.file("Yard/Yard 1.strg")), 0640u);
}

// A name becomes a folder and file names and is shown in tables.
TEST_F(StationServerTest, NamesThatLeaveTheStorageFolderOrHideTextAreRefusedAndAFailedAddLeavesNoFolder) {
    // Each of these names either leaves the folder, is absolute, holds a slash or a tab, carries
    // invisible characters, or is 201 characters long.
    for (const std::string& name : {std::string("."), std::string(".."), std::string("../x"), std::string("/tmp/x"),
                                    std::string("a/b"), std::string("tab\there"), std::string("Cam\xE2\x80\xAEgpj.exe"),
                                    std::string(201, 'n')}) {
        httplib::Result refused = post("/api/sites", newSite(name), withToken());
        EXPECT_EQ(refused->status, 409) << name;
        EXPECT_NE(errorOf(refused), "") << name;
    }
    EXPECT_EQ(siteCount(), 0u);
    // "../x" would land beside the temp folder. Nothing is created there.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "x"));
    // These byte sequences are refused as not valid UTF-8, checked directly through nameError.
    EXPECT_EQ(ScheduleWizard::nameError("bad\xC0\xAF"), "A site name must be UTF-8 text.");
    EXPECT_EQ(ScheduleWizard::nameError("bad\xED\xA0\x80"), "A site name must be UTF-8 text.");

    // A valid multi-byte UTF-8 name is accepted, so non-ASCII text as such is not refused.
    ASSERT_EQ(post("/api/sites", newSite("Caf\xC3\xA9 \xE5\x8C\x97"), withToken())->status, 201);
    // Renames go through the same name checks, and the old name stays.
    EXPECT_EQ(post("/api/sites/0/rename", {{"name", ".."}}, withToken())->status, 409);
    EXPECT_EQ(post("/api/sites/0/rename", {{"name", "Gate\xE2\x81\xA6"}}, withToken())->status, 409);
    EXPECT_EQ(SiteContainer::instance().snapshot(0)->name(), "Caf\xC3\xA9 \xE5\x8C\x97");

    // When the scheduler refuses the schedule, the add fails with 409 and no Yard folder remains.
    scheduler.refuseSchedules = true;
    EXPECT_EQ(post("/api/sites", newSite("Yard"), withToken())->status, 409);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Yard")));
}

// Asked for storages, a site none of which could be made is no site: the add fails and
// leaves nothing behind. Without storages it is added.
TEST_F(StationServerTest, AnAddWhoseStoragesAllFailIsRefusedAndLeavesNothing) {
    // A storage of 1e6 GB cannot be created. The add is refused, and rfind at 0 checks that the
    // error begins with the quoted text.
    httplib::Result full = post("/api/sites", newSite("Cam", 10102, 1e6), withToken());
    ASSERT_EQ(full->status, 409) << full->body;
    EXPECT_EQ(errorOf(full).rfind("No storage file could be created (Cannot create " + dir.file("Cam/Cam 1.strg"), 0), 0u)
        << errorOf(full);
    EXPECT_EQ(siteCount(), 0u);
    // The site folder is removed as well.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Cam")));

    nlohmann::json empty = newSite("Cam");
    // With createStorages false no storage is tried, so the same site is accepted.
    empty["createStorages"] = false;
    EXPECT_EQ(post("/api/sites", empty, withToken())->status, 201);
}

// Sizes are given in MB. 999 stays in MB and 2048 becomes 2 GB. For 1500, 1500/1024 ≈ 1.46 is
// written as 1.4, so the tenth is cut rather than rounded.
TEST(SiteRowText, SizesAreWrittenAsTheListWritesThem) {
    EXPECT_EQ(SiteRow::sizeText(512), "512 MB");
    EXPECT_EQ(SiteRow::sizeText(999), "999 MB");
    EXPECT_EQ(SiteRow::sizeText(2048), "2 GB");
    EXPECT_EQ(SiteRow::sizeText(1500), "1.4 GB");
    // An interval without an end is written as "-".
    EXPECT_EQ(SiteRow::intervalText(Interval(DateTime(2026, 1, 2, 3, 4, 5), DateTime())), "-");
    // NoSpace and NotArchivable show the same status on the page.
    EXPECT_EQ(SiteRow::pageStatus(RecordSite::NoSpace), SiteRow::pageStatus(RecordSite::NotArchivable));
}
