#pragma once
// The roster's real live and demo databases, plus a student to hang sessions
// on and a log file to read back what was written to the log.
#include <fstream>
#include <sstream>

#include "base/log_setup.h"
#include "roster/tests/roster_fixture.h"

namespace corvane::sessions::testing {

using commands::Json;

class SessionDatabases : public roster::testing::RosterDatabases {
protected:
    void SetUp() override
    {
        roster::testing::RosterDatabases::SetUp();
        log_folder_ = home_.path() / "state" / "logs";
        auto started = log::start(log::product_config(log_folder_, "Corvane"));
        ASSERT_TRUE(started.has_value()) << started.error();
        for (bool demo : {false, true})
            exec(demo, "INSERT INTO students (id, name) VALUES ('st1', 'Ada'), ('st2', 'Bo')");
    }
    void TearDown() override { log::stop(); }

    std::string logged()
    {
        log::stop();
        std::ifstream in(log_folder_ / "Corvane.log");
        std::stringstream text;
        text << in.rdbuf();
        (void)log::start(log::product_config(log_folder_, "Corvane"));
        return text.str();
    }

    // The smallest session create_session accepts.
    static Json new_session(const std::string& id, const std::string& date = "2024-03-01T10:00:00.000Z",
                            const std::string& student = "st1")
    {
        return {{"id", id}, {"studentId", student}, {"studentName", "Ada"}, {"date", date}, {"method", "FREQUENCY"}};
    }

    std::filesystem::path log_folder_;
};

} // namespace corvane::sessions::testing
