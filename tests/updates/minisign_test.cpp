#include "updates/internal/minisign.h"

#include <gtest/gtest.h>

#include "testing/minisign_signer.h"

namespace orevani {
namespace {

using test::MinisignSigner;

TEST(Minisign, GoodSignaturesVerifyInBothAlgorithmsAndEveryKeyForm) {
  const MinisignSigner signer;
  static constexpr char kBytes[] = "package bytes \x00\x01\x02";
  const std::string data(kBytes, sizeof kBytes - 1);
  const std::string comment = test::trusted_comment_for("orevani-1.0.1-linux-x86_64.tar.gz");
  for (const std::string& key_text : {signer.public_key_line(), signer.public_key_file(), signer.public_key_setting()}) {
    for (bool prehashed : {true, false}) {
      SCOPED_TRACE(key_text + (prehashed ? " ED" : " Ed"));
      auto key = minisign::parse_public_key(key_text);
      ASSERT_TRUE(key) << key.error();
      auto sig = minisign::parse_signature(signer.sign(data, comment, prehashed));
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->prehashed, prehashed);
      auto trusted = minisign::verify(*key, *sig, data);
      ASSERT_TRUE(trusted) << trusted.error();
      EXPECT_EQ(*trusted, comment);
    }
  }
}

TEST(Minisign, ASignatureFileGivenAsBase64IsRead) {
  const MinisignSigner signer;
  const std::string text = signer.sign("x", "c");
  // The base64 of the file text, as some manifests carry it.
  const std::string setting_like = test::base64(text);
  auto sig = minisign::parse_signature(setting_like);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "c");
}

TEST(Minisign, FaultsAreRefusedWithTheirReason) {
  const MinisignSigner signer;
  const MinisignSigner stranger;
  MinisignSigner impostor;  // its own key, but claiming the trusted key's id
  impostor.claim_key_id_of(signer);
  const std::string data = "the real package";
  const std::string comment = "timestamp:1\tfile:orevani-1.0.1-linux-x86_64.tar.gz";
  auto tamper_comment = [&](std::string sig) {
    const auto at = sig.find("1.0.1");
    return sig.replace(at, 5, "9.9.9");
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"other data", signer.sign("another package", comment), data, "the package signature does not verify"},
      {"other data, legacy", signer.sign("another package", comment, false), data,
       "the package signature does not verify"},
      {"other key", stranger.sign(data, comment), data, "not with the trusted key"},
      {"forged key id", impostor.sign(data, comment), data, "the package signature does not verify"},
      {"edited trusted comment", tamper_comment(signer.sign(data, comment)), data,
       "the trusted comment's signature does not verify"},
      {"one byte more", signer.sign(data, comment), data + "!", "the package signature does not verify"},
  };
  auto key = minisign::parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sig = minisign::parse_signature(c.signature);
    ASSERT_TRUE(sig) << sig.error();
    auto r = minisign::verify(*key, *sig, c.data);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
}

TEST(Minisign, TheWrongKeyIsNamedInMinisignsNotation) {
  const minisign::KeyId id{0x2E, 0xF8, 0xBA, 0x63, 0x7A, 0x8E, 0xF8, 0xA6};
  EXPECT_EQ(minisign::key_id_text(id), "A6F88E7A63BAF82E");
}

TEST(Minisign, MalformedInputIsAnErrorNotACrash) {
  const MinisignSigner signer;
  const std::string good = signer.sign("d", "c");
  const auto line = [&](int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  for (const std::string& bad : {
           std::string(), std::string("garbage"), std::string("untrusted comment: x\n"),
           "untrusted comment: x\n" + line(1) + "\n" + line(2) + "\n",             // no global signature
           "untrusted comment: x\n" + line(1) + "\nno prefix\n" + line(3) + "\n",  // trusted comment line missing
           "untrusted comment: x\nRWQ=\n" + line(2) + "\n" + line(3) + "\n",       // short signature
           "untrusted comment: x\n" + line(1) + "\n" + line(2) + "\n!!!!\n",       // not base64
       })
    EXPECT_FALSE(minisign::parse_signature(bad)) << bad;
  for (const std::string& bad : {std::string(), std::string("RWQ="), std::string("untrusted comment: only\n"),
                                 signer.public_key_line().substr(4)})
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
}

}  // namespace
}  // namespace orevani
