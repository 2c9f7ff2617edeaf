#pragma once
// A test profile with an nginx host: the run context trusts its CA, and ZELVO_BOOTSTRAP_HOST
// names it; and the message of an expected HttpError.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/errors.h"
#include "fixtures/nginx_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "net/http_client.h"

namespace zelvo::testing {

// `settings` trusting `caFile` beside the system CAs.
inline net::HttpSettings TrustingCa(net::HttpSettings settings, const std::filesystem::path& caFile) {
    settings.extraCaFile = caFile.string();
    return settings;
}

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
    // Starts the host, points ZELVO_BOOTSTRAP_HOST at it and makes the context as the program
    // does: the bootstrap host from that variable, the host's CA as the extra CA file.
    NginxServer& StartServer(NginxOptions options = {}) {
        server = std::make_unique<NginxServer>(std::move(options));
        hostEnv.emplace("ZELVO_BOOTSTRAP_HOST", server->Host());
        ContextOptions context = Options();
        context.bootstrapHost = net::BootstrapHost();
        context.extraCaFile = server->CaFile().string();
        UseContext(context);
        return *server;
    }
    net::HttpSettings Trusted(net::HttpSettings settings) const { return TrustingCa(settings, server->CaFile()); }
    void TearDown() override {
        ctx.reset();
        hostEnv.reset();
        server.reset();
        ProfileTest::TearDown();
    }

    std::unique_ptr<NginxServer> server;
    std::optional<ScopedEnv> hostEnv;
};

}  // namespace zelvo::testing
