// Harness enrollment keys and the request and output-intent proofs made with them. Expected
// tags were computed independently with Python's hmac and hashlib:
//   hmac.new(key, label + harness + b"/" + model + b"/" + identity [+ b"/" + intent],
//            hashlib.sha256).hexdigest()
// with key = bytes(range(32)) and identity = "0123456789abcdef" * 4.
#include "agents/harness_proof.h"

#include <gtest/gtest.h>

#include <string>

#include "agents/harness_key.h"
#include "secret_scan.h"
#include "support/temp_app_data.h"

namespace vellumo::agents {
namespace {

// A harness name and identity select an enrolled key file, and that key checks a proof over
// harness, model and identity. A good request proof yields an archive scope, a good output-intent
// proof yields the intent as a number. The tests plant key files, call the checks with fixed tags
// and compare error texts, which also shows which check comes first when several things are wrong.
const std::string kIdentity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The one model on which hermes and opencode are accepted.
const std::string kFixedModel = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
// A well-formed model id that only deepseek-harness may use for request proofs.
const std::string kOtherModel = "Other-Model-7B.gguf";

// Request proofs and archive scopes.
const std::string kHermesProof = "7c5469f1c799fd88fb492f329823d070473f7de0c82f9b855b5ad2f6a5651fc9";
const std::string kHermesArchive =
    "36d85c17744e7b71792aa53b07cbe6d27c23c14882b86555bb15e683ce9ac705";
const std::string kDeepSeekProof =
    "29640dc6f40af85aa237c4f24f4976a82fdebeaa8095356d9b35145c94cb269d";
const std::string kDeepSeekArchive =
    "4cc5829623c1e67a5fea69b1b692a8259a4b73af55fc641391c092cdbbcabdc9";
// Output-intent proofs of the DeepSeek Harness on kOtherModel.
const std::string kIntent16384Proof =
    "1d2d84e78dad12afc6467a621c9a1409d90030301e8310880bdd7920fb49ebe4";
const std::string kIntent1Proof =
    "db74d94eb4a2e67121c20a85d9ce6c865b9a8eafc0d4f2d597e8749d493797b5";

class HarnessProof : public SecretScanTest {
 protected:
  void SetUp() override {
    SecretScanTest::SetUp();
    for (const std::string* value : {&kHermesProof, &kHermesArchive, &kDeepSeekProof,
                                     &kDeepSeekArchive, &kIntent16384Proof, &kIntent1Proof}) {
      remember_secret(*value);
    }
  }

  // The default key is the one the expected tags were computed with. The harness name goes into
  // the path as it is, so "../x" lands outside harness-keys. Enrolling the same name again
  // replaces its key.
  void enroll(const std::string& harness, const std::string& key = counting_key(0)) {
    plant_secret_file(std::filesystem::path("harness-keys") / (harness + ".bin"), key);
  }

  // The three harnesses the tables of refused proofs speak of.
  void enroll_hermes_opencode_and_deepseek() {
    enroll("hermes");
    enroll("opencode");
    enroll("deepseek-harness");
  }
};

TEST_F(HarnessProof, KeyFileMustHoldExactlyThirtyTwoBytes) {
  struct Case {
    std::size_t size;
    std::string error;
  };
  // An empty error means success. 31 and 33 bytes sit on either side of the only accepted size, so
  // a longer file is refused rather than cut to its first 32 bytes.
  const Case cases[] = {
      {32, ""},
      {31, "Invalid coding harness enrollment key"},
      {33, "Invalid coding harness enrollment key"},
      {0, "Invalid coding harness enrollment key"},
      {4096, "Invalid coding harness enrollment key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    enroll("hermes", std::string(c.size, '\x5a'));
    const auto key = load_harness_key("hermes", kIdentity);
    EXPECT_EQ(error_of(key), c.error);
    if (key) {
      EXPECT_EQ(std::string(key->begin(), key->end()), std::string(32, '\x5a'));
    }
  }
}

TEST_F(HarnessProof, MissingKeyFileIsNotEnrolled) {
  // Another harness is enrolled, so it is the missing file of opencode that counts, not an absent
  // folder.
  enroll("hermes");
  EXPECT_EQ(error_of(load_harness_key("opencode", kIdentity)), "Coding harness not enrolled");
  // The proof belongs to hermes and would fail anyway, but the missing key is what gets reported.
  EXPECT_EQ(error_of(verify_harness_proof("opencode", kIdentity, kFixedModel, kHermesProof)),
            "Coding harness not enrolled");
}

TEST_F(HarnessProof, WithoutLocalAppDataThereIsNoProfileFolder) {
  enroll("hermes");
  // The key was planted and the proof is good, so the missing profile folder is the only reason
  // left to refuse.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(error_of(verify_harness_proof("hermes", kIdentity, kFixedModel, kHermesProof)),
            "Local profile directory unavailable");
}

// The harness name comes from a request header: anything but the three names is refused before
// a path is built, so a valid key planted where a crafted name would lead is never reached.
// With LOCALAPPDATA empty (no profile folder) the answer stays the same, which shows no folder
// was consulted.
TEST_F(HarnessProof, HarnessAndIdentityAreCheckedBeforeAnyPathIsBuilt) {
  enroll("hermes");
  enroll("../x");          // Vellumo/x.bin
  enroll("../../escape");  // the LocalAppData folder itself
  // Where file names ignore case this is the same file as hermes.bin. "Hermes" must therefore be
  // refused by its spelling, not by a missing file.
  enroll("Hermes");
  struct Case {
    std::string harness;
    std::string identity;
  };
  // "hermes/../hermes" would lead to the real key if the path were resolved. The name with a NUL
  // is built with its length, since a plain literal would stop at "hermes" and be valid. The last
  // five rows have a good name and break the identity, which must be 64 lower-case hex characters.
  const Case cases[] = {
      {"../x", kIdentity},
      {"../../escape", kIdentity},
      {"hermes/../hermes", kIdentity},
      {"Hermes", kIdentity},
      {"hermes ", kIdentity},
      {std::string("hermes\0", 7), kIdentity},
      {"", kIdentity},
      {"hindsight", kIdentity},
      {"curl", kIdentity},
      {"unknown", kIdentity},
      {"hermes", ascii_upper(kIdentity)},
      {"hermes", kIdentity.substr(1)},
      {"hermes", kIdentity + "0"},
      {"hermes", "g" + kIdentity.substr(1)},
      {"hermes", ""},
  };
  // The pass with a profile has to come first, because LOCALAPPDATA stays changed once it has been
  // set.
  for (const bool with_profile : {true, false}) {
    if (!with_profile) {
      vellumo::testing::set_env("LOCALAPPDATA", "");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.harness + " / " + c.identity);
      EXPECT_EQ(error_of(load_harness_key(c.harness, c.identity)),
                "Missing or invalid coding harness identity");
      EXPECT_EQ(error_of(verify_harness_proof(c.harness, c.identity, kFixedModel, kHermesProof)),
                "Missing or invalid coding harness identity");
    }
  }
}

TEST_F(HarnessProof, GoodProofGivesTheArchiveScope) {
  enroll("hermes");
  enroll("deepseek-harness");
  EXPECT_EQ(verify_harness_proof("hermes", kIdentity, kFixedModel, kHermesProof).value(),
            kHermesArchive);
  // deepseek-harness is not tied to the fixed model. Both harnesses have the same key here, so
  // their scopes differ by what is signed.
  EXPECT_EQ(
      verify_harness_proof("deepseek-harness", kIdentity, kOtherModel, kDeepSeekProof).value(),
      kDeepSeekArchive);
}

TEST_F(HarnessProof, ArchiveScopeIsStableAndUnlikeTheProof) {
  enroll("hermes");
  const auto first = verify_harness_proof("hermes", kIdentity, kFixedModel, kHermesProof);
  const auto second = verify_harness_proof("hermes", kIdentity, kFixedModel, kHermesProof);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  // The scope must not equal the proof. A table row below checks that it is not accepted as one
  // either.
  EXPECT_NE(*first, kHermesProof);
}

TEST_F(HarnessProof, RefusesWrongAndMalformedRequestProofs) {
  // All three are enrolled, so no row can fail for lack of a key. They share one key too, so the
  // proof of hermes fails for opencode only because the harness name is part of the signed text.
  enroll_hermes_opencode_and_deepseek();
  struct Case {
    const char* why;
    std::string harness;
    std::string model;
    std::string proof;
    std::string error;
  };
  // The order of checks shows in the rows with two faults. A malformed proof is reported before a
  // wrong model, while a well-formed proof on a wrong model gets the scope error, before the tags
  // are compared.
  const Case cases[] = {
      {"upper-case proof", "hermes", kFixedModel, ascii_upper(kHermesProof),
       "Invalid coding harness proof"},
      {"short proof", "hermes", kFixedModel, kHermesProof.substr(1),
       "Invalid coding harness proof"},
      {"empty proof", "hermes", kFixedModel, "", "Invalid coding harness proof"},
      {"archive scope as proof", "hermes", kFixedModel, kHermesArchive,
       "Invalid coding harness proof"},
      {"output proof as proof", "deepseek-harness", kOtherModel, kIntent16384Proof,
       "Invalid coding harness proof"},
      {"another harness's proof", "opencode", kFixedModel, kHermesProof,
       "Invalid coding harness proof"},
      {"proof for another model", "deepseek-harness", kFixedModel, kDeepSeekProof,
       "Invalid coding harness proof"},
      {"hermes off the fixed model", "hermes", kOtherModel, kHermesProof,
       "Invalid local coding harness scope"},
      {"opencode off the fixed model", "opencode", kOtherModel, kHermesProof,
       "Invalid local coding harness scope"},
      {"invalid model id", "deepseek-harness", "model.bin", kDeepSeekProof,
       "Invalid local coding harness scope"},
      {"malformed proof comes before the model", "hermes", kOtherModel, ascii_upper(kHermesProof),
       "Invalid coding harness proof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(error_of(verify_harness_proof(c.harness, kIdentity, c.model, c.proof)), c.error);
  }
}

TEST_F(HarnessProof, EveryCheckReadsTheKeyFileAgain) {
  enroll("hermes");
  ASSERT_TRUE(verify_harness_proof("hermes", kIdentity, kFixedModel, kHermesProof));
  // Same harness and same proof, but a new key on disk. A key kept from the first call would still
  // accept the proof.
  enroll("hermes", counting_key(1));
  EXPECT_EQ(error_of(verify_harness_proof("hermes", kIdentity, kFixedModel, kHermesProof)),
            "Invalid coding harness proof");
}

TEST_F(HarnessProof, GoodOutputIntentProofGivesTheIntent) {
  enroll("deepseek-harness");
  // The intent arrives as text, the form that is signed, and comes back as a number. 16384 and 1
  // are the two ends of the accepted range.
  EXPECT_EQ(verify_output_intent_proof("deepseek-harness", kIdentity, kOtherModel, "16384",
                                       kIntent16384Proof)
                .value(),
            16384u);
  EXPECT_EQ(
      verify_output_intent_proof("deepseek-harness", kIdentity, kOtherModel, "1", kIntent1Proof)
          .value(),
      1u);
}

TEST_F(HarnessProof, RefusesOutputIntentsOutsideTheCanonicalRange) {
  enroll("deepseek-harness");
  // Signs, blanks, leading zeros and exponents are refused, so a value has just one spelling.
  // 4294967312 is 2^32 + 16 and would turn into a valid 16 if cut to 32 bits; the last one does
  // not fit into 64 bits either.
  for (const char* intent : {"16385", "0", "0016", "+16", "-1", " 16", "16 ", "", "1e3",
                             "4294967312", "99999999999999999999"}) {
    SCOPED_TRACE(intent);
    // The proof does not match these intents, yet the error names the intent: the range is checked
    // before the proof.
    EXPECT_EQ(error_of(verify_output_intent_proof("deepseek-harness", kIdentity, kOtherModel,
                                                  intent, kIntent16384Proof)),
              "Invalid harness output intent");
  }
}

TEST_F(HarnessProof, RefusesOutputIntentProofsOfOtherHarnessesAndOtherValues) {
  enroll_hermes_opencode_and_deepseek();
  struct Case {
    const char* why;
    std::string harness;
    std::string model;
    std::string intent;
    std::string proof;
    std::string error;
  };
  // hermes gets its fixed model so that the scope cannot be the reason for the refusal. opencode
  // runs on a model outside its scope and still hears that output intents are not supported, so
  // that check comes first. The intent is part of the signed text, which is why a proof for 16384
  // does not serve for 1.
  const Case cases[] = {
      {"opencode, good proof", "opencode", kOtherModel, "16384", kIntent16384Proof,
       "Output intent not supported for this harness"},
      {"hermes on the fixed model", "hermes", kFixedModel, "16384", kIntent16384Proof,
       "Output intent not supported for this harness"},
      {"request proof as output proof", "deepseek-harness", kOtherModel, "16384", kDeepSeekProof,
       "Invalid harness output proof"},
      {"proof of another intent", "deepseek-harness", kOtherModel, "1", kIntent16384Proof,
       "Invalid harness output proof"},
      {"upper-case proof", "deepseek-harness", kOtherModel, "16384", ascii_upper(kIntent16384Proof),
       "Invalid harness output proof"},
      {"short proof", "deepseek-harness", kOtherModel, "16384", kIntent16384Proof.substr(2),
       "Invalid harness output proof"},
      {"proof for another model", "deepseek-harness", kFixedModel, "16384", kIntent16384Proof,
       "Invalid harness output proof"},
      {"invalid model id", "deepseek-harness", "model.bin", "16384", kIntent16384Proof,
       "Invalid local coding harness scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(
        error_of(verify_output_intent_proof(c.harness, kIdentity, c.model, c.intent, c.proof)),
        c.error);
  }
}

TEST_F(HarnessProof, OutputIntentNeedsAnEnrolledHarnessFirst) {
  // Nothing is enrolled in this test. The intent "0" is out of range too, but the missing
  // enrollment is reported first.
  EXPECT_EQ(error_of(verify_output_intent_proof("deepseek-harness", kIdentity, kOtherModel, "0",
                                                kIntent16384Proof)),
            "Coding harness not enrolled");
  // The spelling of the name is checked even before enrollment, so "Hermes" gets the identity
  // error.
  EXPECT_EQ(error_of(verify_output_intent_proof("Hermes", kIdentity, kOtherModel, "16384",
                                                kIntent16384Proof)),
            "Missing or invalid coding harness identity");
}

}  // namespace
}  // namespace vellumo::agents
