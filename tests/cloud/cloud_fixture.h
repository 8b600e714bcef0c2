#pragma once
// Tests of the hosted-edition link: a shop whose Store talks to a loopback fake of the
// hosted edition through the real curl client.
#include <string>

#include "cloud/site_transport.h"
#include "common/api_error.h"
#include "tests/support/fake_site.h"
#include "tests/support/fixture.h"

namespace tovra::testing {

class CloudTest : public ShopTest {
 protected:
  // The shop is made by the test (make_shop) once the Store exists.
  ShopOptions options() const override {
    ShopOptions o;
    o.in_setup = false;
    return o;
  }
  // The Store is built with the fake as its hosted edition (2 s time-out), so no helper
  // can make one that talks to the real endpoint.
  StoreDeps store_deps() override { return site.deps(2); }
  Store& st() { return store(); }
  // A configured shop with a cloud token, as a link leaves it.
  void linked_shop(const std::string& cloud_token = "tok-1") {
    make_shop();
    st().set_meta("site_token", cloud_token);
  }
  // The ApiError `f` raises; fails the test when it raises none.
  template <class F>
  static ApiError api_error(F f) {
    try {
      f();
    } catch (const ApiError& e) {
      return e;
    }
    ADD_FAILURE() << "no ApiError";
    return ApiError("", -1);
  }

  FakeSite site;
};

// A transport that records the request and answers from a fixed response.
class RecordingTransport : public cloud::SiteTransport {
 public:
  cloud::SiteResponse post(const cloud::SiteRequest& req) override {
    last = req;
    return reply;
  }
  cloud::SiteRequest last;
  cloud::SiteResponse reply{200, "{}"};
};

}  // namespace tovra::testing
