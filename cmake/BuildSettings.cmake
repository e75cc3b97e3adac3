# Deployment settings of the build. Each is a cache option so a release build
# can point at its own hosts and key without touching the code:
#   cmake -DQV_UPDATE_HOST=updates.example.org -DQV_UPDATE_PUBKEY=... ..

set(QV_UPDATE_HOST "releases.quorvan.com" CACHE STRING
    "Host of the release site that serves the update feed and packages")
set(QV_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOENCNkE5OTMzNEVCRTA3NQpSV1IxNE9zMGs2bTJqSEJJL2JSSFFGSytpL0hZelNBanFsRVg2MDZuQ0RLWkROOHVWNXgxc1IzNAo="
    CACHE STRING "Base64 of the two-line minisign public-key file that signs update packages")
set(QV_HOLIDAY_DATA_BASE "https://cdn.jsdelivr.net/gh/NateScarlet/holiday-cn@master" CACHE STRING
    "Base address of the public holiday data set ({base}/{year}.json)")
set(QV_GOV_DOMAIN "gov.cn" CACHE STRING
    "Web domain that holiday notice links must belong to")
set(QV_AI_BASE_OPENAI "https://api.openai.com/v1" CACHE STRING "Default API base of the openai provider")
set(QV_AI_BASE_DEEPSEEK "https://api.deepseek.com/v1" CACHE STRING "Default API base of the deepseek provider")
set(QV_AI_BASE_ZHIPU "https://open.bigmodel.cn/api/paas/v4" CACHE STRING "Default API base of the zhipu provider")
set(QV_AI_BASE_QWEN "https://dashscope.aliyuncs.com/compatible-mode/v1" CACHE STRING
    "Default API base of the qwen provider")
set(QV_AI_BASE_DOUBAO "https://ark.cn-beijing.volces.com/api/v3" CACHE STRING
    "Default API base of the doubao provider")
set(QV_AI_BASE_ANTHROPIC "https://api.anthropic.com/v1" CACHE STRING "Default API base of the anthropic provider")

# Identity: config/identity.json, fixed for every build.
file(READ ${PROJECT_SOURCE_DIR}/config/identity.json QV_IDENTITY_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/identity.json)
string(JSON QV_PRODUCT_NAME GET "${QV_IDENTITY_JSON}" productName)
string(JSON QV_VERSION GET "${QV_IDENTITY_JSON}" version)
string(JSON QV_IDENTIFIER GET "${QV_IDENTITY_JSON}" identifier)
string(JSON QV_DESCRIPTION GET "${QV_IDENTITY_JSON}" description)
string(JSON QV_AUTHORS GET "${QV_IDENTITY_JSON}" authors 0)
string(JSON QV_PACKAGE_NAME GET "${QV_IDENTITY_JSON}" packageName)
string(JSON QV_DEV_URL GET "${QV_IDENTITY_JSON}" devUrl)
string(JSON QV_UPDATE_ENDPOINT_PATH GET "${QV_IDENTITY_JSON}" updater endpointPath)

# Only a debug build loads its pages from the development server.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(QV_DEV_SERVER_BOOL true)
else()
  set(QV_DEV_SERVER_BOOL false)
endif()
