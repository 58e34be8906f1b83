#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"
#include "config/panel_url.h"
#include "dorvo/settings.h"
#include "framework/page_api.h"
#include "platform/url.h"

namespace dorvo::config {
namespace {

TEST(DefaultPanelUrl, IsThePanelPageOnThePanelHost) {
  EXPECT_EQ(default_panel_url(),
            std::string("https://") + settings::PANEL_HOST + "/app/cold-chain?standalone=1&sv=1.0.0.2");
  auto parsed = url::parse(default_panel_url());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->scheme(), "https");
  EXPECT_EQ(parsed->host(), std::string(settings::PANEL_HOST));
  EXPECT_EQ(parsed->path(), "/app/cold-chain");
  EXPECT_EQ(parsed->query(), "standalone=1&sv=1.0.0.2");
}

class AppContextTest : public ::testing::Test {
 protected:
  static const AppContext& context() {
    static const AppContext CONTEXT = build_app_context(AssetTable{});
    return CONTEXT;
  }
};

TEST_F(AppContextTest, ConfigurationRecord) {
  const ShellConfig& config = context().config;
  EXPECT_EQ(config.product_name, "Dorvo-cold-chain");
  EXPECT_EQ(config.product_name.size(), 16u);
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, settings::APP_IDENTIFIER);
  EXPECT_EQ(config.frontend_dist, "../dist-stub");
  EXPECT_EQ(config.icons.size(), 5u);
  EXPECT_TRUE(config.global_page_api);
  EXPECT_FALSE(config.csp.has_value());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.publisher.has_value()) << "the identifier's second segment is the publisher folder";
  EXPECT_EQ(config.webview_install_mode, ShellConfig{}.webview_install_mode);
}

TEST_F(AppContextTest, IdentifierNamesAPublisherFolder) {
  const std::string& id = context().config.identifier;
  const auto first = id.find('.');
  ASSERT_NE(first, std::string::npos) << id;
  const auto second = id.find('.', first + 1);
  EXPECT_GT((second == std::string::npos ? id.size() : second), first + 1) << id;
}

TEST_F(AppContextTest, PackageIdentity) {
  const PackageIdentity& package = context().package;
  EXPECT_EQ(package.name, "Dorvo-cold-chain");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_EQ(package.version.pre_release, "");
  EXPECT_EQ(package.version.build, "");
  EXPECT_EQ(package.version.to_string(), "1.0.0");
  EXPECT_EQ(package.authors, "Dorvo");
  EXPECT_EQ(package.description, "Dorvo desktop standalone \xE2\x80\x94 cold-chain");
  EXPECT_EQ(package.description.size(), 39u);
  EXPECT_EQ(package.package_name, "dorvo_cold_chain");
}

TEST_F(AppContextTest, AssetsIconScriptsAndAuthority) {
  ASSERT_NE(context().assets, nullptr);
  EXPECT_TRUE(context().assets->get("/index.html").has_value());
  EXPECT_FALSE(context().assets->get("/other.html").has_value());

  // The icon refers to the built-in data; it is not a copy.
  EXPECT_EQ(context().default_icon.rgba, default_window_icon().rgba);
  EXPECT_EQ(context().default_icon.width, 16u);
  EXPECT_EQ(context().default_icon.height, 16u);

  ASSERT_EQ(context().page_scripts.size(), 1u);
  EXPECT_EQ(context().page_scripts[0], frame::page_api_script());

  const frame::Authority& authority = context().authority;
  EXPECT_EQ(authority.catalogue.manifests().size(), 11u);
  EXPECT_EQ(authority.catalogue.manifests().begin()->first, "__app-acl__");
  EXPECT_EQ(authority.grants.allowed.size(), 112u);
  EXPECT_TRUE(authority.grants.denied.empty());
  EXPECT_TRUE(authority.grants.checks_app_commands);
  EXPECT_TRUE(authority.command_scopes.empty());
  EXPECT_TRUE(authority.global_scopes.empty());
}

}  // namespace
}  // namespace dorvo::config
