/*
 * Serves the station's JSON API over HTTP on the loopback address with cpp-httplib, on a thread of
 * its own. Every request first passes the pre-routing check in refusal: the Host header, an
 * optional Origin header, and a token from a Bearer header or a cookie. Reads take snapshots from
 * SiteContainer and build rows through SiteRow with progress from CQuillfenDoc and intervals from
 * IArchivingScheduler. Changes go to CQuillfenDoc, and new sites pass ScheduleWizard's checks.
 * bind must come before start, because refusal compares headers with the bound port; stop, which
 * the destructor also runs, joins the listening thread.
 */
#include "app/ui/StationServer.h"

#include <httplib.h>

#include <algorithm>
#include <optional>

#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogCode.h"
#include "app/tables/SystemLogger.h"
#include "app/ui/CQuillfenDoc.h"
#include "app/ui/IArchivingScheduler.h"
#include "app/ui/ScheduleWizard.h"
#include "app/ui/SiteRow.h"
#include "base/TextOf.h"
#include "base/Trace.h"

namespace {

constexpr const char* Loopback = "127.0.0.1";
constexpr const char* TokenCookie = "quillfen_token=";

// Compares without stopping at the first difference, so the time taken tells nothing
// about how much of a guess was right.
bool sameSecret(const std::string& offered, const std::string& token) {
    // An empty token refuses every request. A length mismatch returns before the loop, so only
    // equal lengths are compared byte by byte.
    if (token.empty() || offered.size() != token.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        // OR-ing every XOR leaves difference at zero only when all bytes match.
        difference |= static_cast<unsigned char>(offered[i] ^ token[i]);
    }
    return difference == 0;
}

// Splits on ';' and trims leading spaces, and the first part starting with TokenCookie wins. For
// "a=1; " followed by TokenCookie and "abc", the second part yields "abc". The result is empty
// when no part matches.
std::string cookieToken(const std::string& cookies) {
    size_t at = 0;
    while (at < cookies.size()) {
        size_t end = cookies.find(';', at);
        std::string part = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind(TokenCookie, 0) == 0) {
            return part.substr(std::char_traits<char>::length(TokenCookie));
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return "";
}

// "2026/12/09 08:00:00", also written with dashes or a T.
std::optional<DateTime> dateTimeOf(std::string text) {
    // Dashes become slashes and T becomes a space, so input in ISO form reaches parseDateTime in
    // its slash form.
    std::replace(text.begin(), text.end(), '-', '/');
    std::replace(text.begin(), text.end(), 'T', ' ');
    DateTime time = RecordSite::parseDateTime(text.c_str(), DateTime());
    // Beyond isValid, each field is held to a range: month 1–12, day 1–31, hour up to 23, minute
    // and second up to 59.
    if (!time.isValid() || time.month() < 1 || time.month() > 12 || time.day() < 1 || time.day() > 31 ||
        time.hour() > 23 || time.minute() > 59 || time.second() > 59) {
        return std::nullopt;
    }
    return time;
}

std::optional<Time> timeOf(const std::string& text) {
    Time time = RecordSite::parseTime(text.c_str(), Time());
    // The same ranges as in dateTimeOf, for a time of day alone.
    if (!time.isValid() || time.hour() > 23 || time.minute() > 59 || time.second() > 59) {
        return std::nullopt;
    }
    return time;
}

// The start type named by "first", "last" or "time"; 0 for anything else.
int startTypeOf(const std::string& text) {
    // 0 is no start type, so check refuses it and reschedule treats it as missing.
    return text == "first" ? RecordSite::FromFirst
           : text == "last" ? RecordSite::FromLast
           : text == "time" ? RecordSite::FromTime
                            : 0;
}

template <typename T>
T field(const nlohmann::json& json, const char* name, const T& fallback) {
    // A missing key or a JSON null gives the fallback. A value of the wrong type makes get<T>
    // throw a nlohmann::json exception, which addSite and command turn into a 400 response.
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) {
        return fallback;
    }
    return it->get<T>();
}

}  // namespace

StationServer::StationServer(CQuillfenDoc& document, IArchivingScheduler& scheduler, std::string token,
                             std::string storageFolder)
    : _document(document),
      _scheduler(scheduler),
      _token(std::move(token)),
      _storageFolder(std::move(storageFolder)),
      _server(std::make_unique<httplib::Server>()) {
    // Handlers are registered here, before any bind or listen.
    routes();
}

StationServer::~StationServer() {
    // Joins the thread before the members go; destroying a still-joinable std::thread calls
    // std::terminate.
    stop();
}

int StationServer::bind(int port) {
    // Port 0 takes any free port, which bind_to_any_port returns. A failed bind leaves _port at -1
    // in both branches, and refusal builds the expected Host from _port.
    if (port == 0) {
        _port = _server->bind_to_any_port(Loopback);
    } else {
        _port = _server->bind_to_port(Loopback, port) ? port : -1;
    }
    return _port;
}

void StationServer::start() {
    // listen_after_bind blocks until stop, so it runs on _thread. start needs a successful bind
    // first.
    _thread = std::thread([this] { _server->listen_after_bind(); });
}

void StationServer::stop() {
    // Ending the listen loop first lets the join below return.
    _server->stop();
    if (_thread.joinable()) {
        _thread.join();
    }
}

std::string StationServer::refusal(const std::string& host, const std::string& origin,
                                   const std::string& authorization, const std::string& cookie) const {
    std::string port = std::to_string(_port);
    // Host must match exactly, port included; any other name or port is refused as foreign.
    if (host != std::string(Loopback) + ":" + port && host != "localhost:" + port) {
        return "foreign host";
    }
    // A request without Origin passes this step. A present Origin must be the loopback page on
    // this port, under either name.
    if (!origin.empty() && origin != std::string("http://") + Loopback + ":" + port &&
        origin != "http://localhost:" + port) {
        return "foreign origin";
    }
    std::string offered;
    // A Bearer header takes precedence over the cookie, even when its token does not match.
    if (authorization.rfind("Bearer ", 0) == 0) {
        offered = authorization.substr(7);
    } else {
        offered = cookieToken(cookie);
    }
    if (!sameSecret(offered, _token)) {
        return "no valid token";
    }
    return "";
}

void StationServer::answer(httplib::Response& response, int status, const nlohmann::json& json) {
    response.status = status;
    // no-store keeps site data and error answers out of caches.
    response.set_header("Cache-Control", "no-store");
    response.set_content(json.dump(), "application/json");
}

void StationServer::refuse(httplib::Response& response, int status, const std::string& message) {
    answer(response, status, {{"error", message}});
}

bool StationServer::body(const httplib::Request& request, httplib::Response& response, nlohmann::json& out) {
    // An empty body counts as an empty object, so commands without fields need no body.
    if (request.body.empty()) {
        out = nlohmann::json::object();
        return true;
    }
    // With exceptions off, bad JSON yields a discarded value rather than a throw. A body that is a
    // literal null is treated like an empty one.
    out = nlohmann::json::parse(request.body, nullptr, false);
    if (out.is_null()) {
        out = nlohmann::json::object();
    }
    // Arrays, strings and numbers are refused along with bad JSON.
    if (out.is_discarded() || !out.is_object()) {
        refuse(response, 400, "The request body is no JSON object.");
        return false;
    }
    return true;
}

nlohmann::json StationServer::row(int key) {
    std::optional<RecordSite> site = SiteContainer::instance().snapshot(key);
    if (!site) {
        // Null when no site has the key, which callers answer with 404.
        return nullptr;
    }
    return SiteRow::json(*site, _document.progress(key), _scheduler.recordingInterval(key));
}

nlohmann::json StationServer::rows() {
    nlohmann::json list = nlohmann::json::array();
    std::vector<RecordSite> sites = SiteContainer::instance().snapshots();
    // Sorting by scheduleKey gives rows in a stable order whatever order snapshots returns.
    std::sort(sites.begin(), sites.end(),
              [](const RecordSite& a, const RecordSite& b) { return a.scheduleKey() < b.scheduleKey(); });
    for (const RecordSite& site : sites) {
        list.push_back(SiteRow::json(site, _document.progress(site.scheduleKey()),
                                     _scheduler.recordingInterval(site.scheduleKey())));
    }
    return list;
}

void StationServer::routes() {
    // Runs for every request before routing. Unhandled lets routing go on, while Handled sends the
    // refusal. Only "no valid token" maps to 401; host and origin refusals get 403.
    _server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        std::string why = refusal(request.get_header_value("Host"), request.get_header_value("Origin"),
                                  request.get_header_value("Authorization"), request.get_header_value("Cookie"));
        if (why.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        QF_TRACE("StationServer: %s %s refused: %s", request.method.c_str(), request.path.c_str(), why.c_str());
        refuse(response, why == "no valid token" ? 401 : 403, "Refused: " + why + ".");
        return httplib::Server::HandlerResponse::Handled;
    });
    // httplib rejects bodies over 1 MiB (1 << 20 bytes) before a handler runs.
    _server->set_payload_max_length(1 << 20);
    _server->Get("/api/sites", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, {{"sites", rows()}});
    });
    // The pattern admits digits only, so matches[1] is a number for stoi.
    _server->Get(R"(/api/sites/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
        nlohmann::json site = row(std::stoi(request.matches[1]));
        if (site.is_null()) {
            refuse(response, 404, "No such site.");
        } else {
            answer(response, 200, site);
        }
    });
    _server->Post("/api/sites", [this](const httplib::Request& request, httplib::Response& response) {
        addSite(request, response);
    });
    // The second group is the verb that command dispatches on.
    _server->Post(R"(/api/sites/(\d+)/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
        command(request, response);
    });
    _server->Post("/api/start-all", [this](const httplib::Request&, httplib::Response& response) {
        // start-all and stop-all both answer with every row as it stands after the change.
        _document.startAll();
        answer(response, 200, {{"sites", rows()}});
    });
    _server->Post("/api/stop-all", [this](const httplib::Request&, httplib::Response& response) {
        _document.stopAll();
        answer(response, 200, {{"sites", rows()}});
    });
}

void StationServer::addSite(const httplib::Request& request, httplib::Response& response) {
    nlohmann::json json;
    if (!body(request, response, json)) {
        return;
    }
    ScheduleWizard::Input input;
    try {
        // Defaults match ScheduleWizard::Input, so an empty body asks for "New Site" with an empty
        // address and user, which check refuses.
        input.name = field<std::string>(json, "name", "New Site");
        input.address = field<std::string>(json, "address", "");
        input.port = field<int>(json, "port", 10102);
        input.username = field<std::string>(json, "user", "");
        input.password = field<std::string>(json, "password", "");
        // An unknown start word gives 0, which check refuses.
        input.startType = startTypeOf(field<std::string>(json, "start", "first"));
        if (input.startType == RecordSite::FromTime) {
            // startTime is read only for the "time" start; otherwise it keeps its default.
            std::optional<DateTime> at = dateTimeOf(field<std::string>(json, "startTime", ""));
            if (!at) {
                refuse(response, 400, "The start time must be written YYYY/MM/DD HH:MM:SS.");
                return;
            }
            input.startTime = *at;
        }
        input.alwaysArchive = field<bool>(json, "always", true);
        if (!input.alwaysArchive) {
            // Hours are read only when not always archiving, and both must parse.
            std::optional<Time> from = timeOf(field<std::string>(json, "hoursStart", ""));
            std::optional<Time> to = timeOf(field<std::string>(json, "hoursStop", ""));
            if (!from || !to) {
                refuse(response, 400, "The archiving hours must be written HH:MM:SS.");
                return;
            }
            input.archiveStart = *from;
            input.archiveStop = *to;
        }
        input.overwrite = field<bool>(json, "overwrite", true);
        input.groupFile = field<std::string>(json, "groupFile", "");
        input.createStorages = field<bool>(json, "createStorages", true);
        input.storageCount = field<int>(json, "storages", 1);
        input.storageSizeGB = field<double>(json, "sizeGB", 4.0);
        input.continueWithSameName = field<bool>(json, "sameName", false);
        input.overwriteGroupFile = field<bool>(json, "overwriteGroupFile", false);
    } catch (const nlohmann::json::exception&) {
        refuse(response, 400, "A field of the new site has the wrong type.");
        return;
    }
    // newSchedule runs the checks and the creation, and its Outcome carries the question flag.
    CQuillfenDoc::Outcome outcome = _document.newSchedule(input, _storageFolder);
    if (!outcome.ok()) {
        // 409 with question true tells the client it may send the request again with sameName or
        // overwriteGroupFile set to true.
        answer(response, 409, {{"error", outcome.error}, {"question", outcome.question}, {"warnings", outcome.warnings}});
        return;
    }
    // 201 with the row of the new key.
    answer(response, 201, {{"site", row(outcome.key)}, {"warnings", outcome.warnings}});
}

void StationServer::command(const httplib::Request& request, httplib::Response& response) {
    int key = std::stoi(request.matches[1]);
    std::string verb = request.matches[2];
    // The site is looked up before the body is parsed, so an unknown key gives 404 even when the
    // body is bad.
    std::optional<RecordSite> site = SiteContainer::instance().snapshot(key);
    if (!site) {
        refuse(response, 404, "No such site.");
        return;
    }
    nlohmann::json json;
    if (!body(request, response, json)) {
        return;
    }
    CQuillfenDoc::Saved saved = CQuillfenDoc::Saved::Unchanged;
    try {
        if (verb == "start") {
            if (!SiteContainer::instance().isArchivable(key)) {
                // A second snapshot supplies the current status text for the refusal.
                refuse(response, 409, "Cannot start " + site->name() + ": " + SiteContainer::instance().snapshot(key)->statusText());
                return;
            }
            _document.startArchive(key);
        } else if (verb == "stop") {
            _document.stopArchive(key);
        } else if (verb == "update") {
            // Each setting falls back to the site's current value, so a body holding only "port"
            // changes just the port.
            IArchivingScheduler::SiteSettings settings{
                field<std::string>(json, "address", site->address()),
                static_cast<uint16_t>(field<int>(json, "port", site->port())),
                field<std::string>(json, "user", site->username()),
                field<std::string>(json, "password", site->password())};
            // The port is read again as int for siteError, because the uint16_t in settings wraps
            // out-of-range values: 70000 would become 4464. siteError refuses such a port before
            // settings is used.
            int port = field<int>(json, "port", site->port());
            std::string error = ScheduleWizard::siteError(site->name(), settings.address, port, settings.username);
            if (!error.empty()) {
                refuse(response, 409, error);
                return;
            }
            SystemLogger& log = SystemLogger::instance();
            // Each changed address, port or user is logged as old -> new; the password is not
            // logged.
            if (settings.address != site->address()) {
                log.info(site->id(), SystemLogCode::SiteAddressChanged, (site->address() + " -> " + settings.address).c_str());
            }
            if (port != site->port()) {
                log.info(site->id(), SystemLogCode::PlaybackPortChanged,
                         (std::to_string(site->port()) + " -> " + std::to_string(port)).c_str());
            }
            if (settings.username != site->username()) {
                log.info(site->id(), SystemLogCode::UsernameChanged, (site->username() + " -> " + settings.username).c_str());
            }
            // Unchanged answers with changed false, and Refused gives 500.
            saved = _document.updateSchedule(key, settings);
            if (saved == CQuillfenDoc::Saved::Refused) {
                refuse(response, 500, CQuillfenDoc::CannotSave);
                return;
            }
            answer(response, 200, {{"changed", saved == CQuillfenDoc::Saved::Saved}, {"site", row(key)}});
            return;
        } else if (verb == "rename") {
            std::string name = field<std::string>(json, "name", "");
            // The new name must pass the same nameError test as a new site.
            std::string nameError = ScheduleWizard::nameError(name);
            if (!nameError.empty()) {
                refuse(response, 409, nameError);
                return;
            }
            saved = _document.rename(key, name);
        } else if (verb == "overwrite") {
            saved = _document.setOverwrite(key, field<bool>(json, "overwrite", true));
        } else if (verb == "hours") {
            // When "always" is true, start and stop are ignored.
            if (field<bool>(json, "always", false)) {
                saved = _document.setAlwaysArchive(key);
            } else {
                std::optional<Time> from = timeOf(field<std::string>(json, "start", ""));
                std::optional<Time> to = timeOf(field<std::string>(json, "stop", ""));
                if (!from || !to) {
                    refuse(response, 400, "The archiving hours must be written HH:MM:SS.");
                    return;
                }
                // Equal times are refused with the wizard's message.
                if (*from == *to) {
                    refuse(response, 409, ScheduleWizard::SameHours);
                    return;
                }
                saved = _document.setArchivingHours(key, *from, *to);
            }
        } else if (verb == "reschedule") {
            int type = startTypeOf(field<std::string>(json, "start", ""));
            // startTime is parsed every time but is required only for "time"; other types get a
            // default DateTime.
            std::optional<DateTime> at = dateTimeOf(field<std::string>(json, "startTime", ""));
            if (type == 0 || (type == RecordSite::FromTime && !at)) {
                refuse(response, 400, "Give the new start point: first, last, or time with YYYY/MM/DD HH:MM:SS.");
                return;
            }
            saved = _document.setStartPoint(key, type, at.value_or(DateTime()));
        } else if (verb == "delete") {
            // deleteFiles defaults to false, so stored files stay unless the client asks.
            if (!_document.deleteSchedule(key, field<bool>(json, "deleteFiles", false))) {
                refuse(response, 404, "No such site.");
                return;
            }
            answer(response, 200, {{"deleted", key}});
            return;
        } else {
            // An unknown verb gives 404, like an unknown site.
            refuse(response, 404, "No command " + verb + ".");
            return;
        }
    } catch (const nlohmann::json::exception&) {
        refuse(response, 400, "A field of the command has the wrong type.");
        return;
    }
    // Verbs that fall out of the chain end here: Refused gives 500, and anything else gives 200
    // with the updated row.
    if (saved == CQuillfenDoc::Saved::Refused) {
        refuse(response, 500, CQuillfenDoc::CannotSave);
        return;
    }
    answer(response, 200, {{"site", row(key)}});
}
