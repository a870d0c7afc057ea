/*
 * Wraps a KeychainOps so that its three operations pass through one process-wide KeychainLane.
 * through_keychain_lane takes ownership of the inner object, and LaneKeychain hands each call to
 * run() on the shared lane and returns the result. The lambdas capture by reference, so they rely
 * on run() being done with them before it returns.
 */
#include "platform/keychain.h"

namespace corvane::platform {

KeychainLane& KeychainLane::shared()
{
    static KeychainLane lane;
    return lane;
}

namespace {

class LaneKeychain final : public KeychainOps {
public:
    explicit LaneKeychain(std::unique_ptr<KeychainOps> inner) : inner_(std::move(inner)) {}

    std::expected<void, std::string> set_password(std::string_view secret) override
    {
        return KeychainLane::shared().run([&] { return inner_->set_password(secret); });
    }
    std::expected<std::optional<db::SecretText>, std::string> get_password() override
    {
        return KeychainLane::shared().run([&] { return inner_->get_password(); });
    }
    std::expected<void, std::string> delete_password() override
    {
        return KeychainLane::shared().run([&] { return inner_->delete_password(); });
    }

private:
    std::unique_ptr<KeychainOps> inner_;
};

} // namespace

std::unique_ptr<KeychainOps> through_keychain_lane(std::unique_ptr<KeychainOps> inner)
{
    return std::make_unique<LaneKeychain>(std::move(inner));
}

} // namespace corvane::platform
