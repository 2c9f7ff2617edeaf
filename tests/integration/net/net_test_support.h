#pragma once
// A test profile with an nginx host whose CA the process trusts through ZELVO_CA_FILE, and the
// message of an expected HttpError.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/errors.h"
#include "fixtures/nginx_server.h"
#include "fixtures/temp_profile.h"

namespace zelvo::testing {

// Sets (or, with nullopt, removes) one environment variable and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& v) {
        if (v) setenv(name_.c_str(), v->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

// The message of the HttpError that `f` throws; a test failure when it throws none.
inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HttpError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no HttpError";
    return {};
}

class NginxTest : public ProfileTest {
protected:
    // Starts the host and points ZELVO_BOOTSTRAP_HOST and ZELVO_CA_FILE at it.
    NginxServer& StartServer(NginxOptions options = {}) {
        server = std::make_unique<NginxServer>(std::move(options));
        hostEnv.emplace("ZELVO_BOOTSTRAP_HOST", server->Host());
        caEnv.emplace("ZELVO_CA_FILE", server->CaFile().string());
        return *server;
    }
    void TearDown() override {
        caEnv.reset();
        hostEnv.reset();
        server.reset();
        ProfileTest::TearDown();
    }

    std::unique_ptr<NginxServer> server;
    std::optional<ScopedEnv> hostEnv;
    std::optional<ScopedEnv> caEnv;
};

}  // namespace zelvo::testing
