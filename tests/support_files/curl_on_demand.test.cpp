// libcurl is opened by the first call of one of its functions, and those
// calls reach the library itself.
#include <curl/curl.h>
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

namespace {

bool curl_loaded() { return dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr; }

} // namespace

TEST(CurlOnDemand, TheFirstCallOpensTheLibraryAndATransferGoesThroughIt) {
    ASSERT_FALSE(curl_loaded()) << "loaded before any call";
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_TRUE(curl_loaded());

    // Port 1 on loopback: nobody listens, so the transfer fails at once with
    // the library's own code and text, after every option took effect.
    const std::string url = "http://127.0.0.1:1/feed";
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 2000L), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}), CURLE_BAD_FUNCTION_ARGUMENT);
    CURLcode done = curl_easy_perform(easy);
    EXPECT_EQ(done, CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(curl_easy_strerror(done), "Couldn't connect to server");
    char* effective = nullptr;
    ASSERT_EQ(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(std::string(effective ? effective : ""), url);
    curl_easy_cleanup(easy);
}
