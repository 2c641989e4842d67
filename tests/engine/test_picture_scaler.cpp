#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PictureScaler.h"

namespace {

using Size = PictureScaler::Size;

// The shape is kept and the box is touched on one side exactly: the sink's own fit of
// such a picture is then a 1:1 copy.
TEST(PictureScaler, FitsThePictureShapeIntoTheBox) {
  struct Case {
    int width, height, par_n, par_d;
    Size box, expected;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 1, 1, {1280, 720}, {1280, 720}},   // same shape
      {1920, 1080, 1, 1, {1600, 466}, {828, 466}},    // a wide, low box: bars at the sides
      {1920, 1080, 1, 1, {800, 1000}, {800, 450}},    // a tall box: bars above and below
      {1280, 720, 1, 1, {1600, 1000}, {1600, 900}},   // smaller than the box: made larger
      {720, 576, 16, 15, {1600, 900}, {1200, 900}},   // PAL 4:3, non-square pixels
      {1440, 1080, 4, 3, {1600, 1000}, {1600, 900}},  // anamorphic 16:9
      {1080, 1920, 1, 1, {1280, 720}, {405, 720}},    // a phone's upright video
      {1920, 1080, 0, 1, {1280, 720}, {1280, 720}},   // unknown pixel shape: square
      {4000, 10, 1, 1, {100, 100}, {100, 1}},         // never below a pixel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureScaler::fit(c.width, c.height, c.par_n, c.par_d, c.box), c.expected)
        << c.width << "x" << c.height << " into " << c.box.width << "x" << c.box.height;
  }
  EXPECT_EQ(PictureScaler::fit(1920, 1080, 1, 1, {0, 0}), Size{});
  EXPECT_EQ(PictureScaler::fit(0, 0, 1, 1, {640, 480}), Size{});
}

// A real pipeline: a test source of the given caps through the scaler's filter into an
// appsink that is pulled from by the test.
class PictureScalerPipeline : public testing::Test {
 protected:
  void SetUp() override {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  }
  void TearDown() override {
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  void start(PictureScaler& scaler, const std::string& source_caps) {
    pipeline_ = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* wanted = gst_caps_from_string(source_caps.c_str());
    g_object_set(caps, "caps", wanted, nullptr);
    gst_caps_unref(wanted);
    GstElement* filter = scaler.make_filter();
    ASSERT_NE(filter, nullptr) << "videoscale and videoconvert are GStreamer's base plugins";
    sink_ = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink_, "sync", FALSE, "max-buffers", 2, "drop", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), source, caps, filter, sink_, nullptr);
    ASSERT_TRUE(gst_element_link_many(source, caps, filter, sink_, nullptr));
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
  // The size and format of the next picture out of the filter.
  std::string next_picture() {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_SECOND);
    if (sample == nullptr) return "(none)";
    GstVideoInfo info;
    std::string text = "(no caps)";
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      text = std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" +
             std::to_string(GST_VIDEO_INFO_HEIGHT(&info)) + " " +
             gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)) + " par " +
             std::to_string(GST_VIDEO_INFO_PAR_N(&info)) + "/" + std::to_string(GST_VIDEO_INFO_PAR_D(&info));
    }
    gst_sample_unref(sample);
    return text;
  }
  // Pulls until a picture of `expected` comes (the ones already queued come first).
  bool comes(const std::string& expected, std::string& last) {
    for (int i = 0; i < 20; ++i) {
      last = next_picture();
      if (last == expected) return true;
    }
    return false;
  }
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
};

TEST_F(PictureScalerPipeline, MakesTheFirstPictureAtTheShownSizeAndFollowsTheBox) {
  PictureScaler scaler;
  scaler.set_box({800, 600});
  start(scaler, "video/x-raw,format=I420,width=1920,height=1080,framerate=30/1");
  EXPECT_EQ(next_picture(), "800x450 BGRx par 1/1");
  EXPECT_EQ(scaler.output(), (Size{800, 450}));

  // The window is resized while the stream runs: the next pictures follow.
  scaler.set_box({1600, 466});
  std::string last;
  EXPECT_TRUE(comes("828x466 BGRx par 1/1", last)) << last;
  // Larger than the stream: made larger here, not by the sink.
  scaler.set_box({3840, 2160});
  EXPECT_TRUE(comes("3840x2160 BGRx par 1/1", last)) << last;
}

TEST_F(PictureScalerPipeline, NonSquarePixelsAreShownInTheirShape) {
  PictureScaler scaler;
  scaler.set_box({1600, 900});
  start(scaler, "video/x-raw,format=I420,width=720,height=576,pixel-aspect-ratio=16/15,framerate=25/1");
  EXPECT_EQ(next_picture(), "1200x900 BGRx par 1/1");
}

TEST_F(PictureScalerPipeline, WithoutABoxThePictureKeepsItsSize) {
  PictureScaler scaler;  // the widget has no size yet
  start(scaler, "video/x-raw,format=I420,width=640,height=360,framerate=30/1");
  EXPECT_EQ(next_picture(), "640x360 BGRx par 1/1");
  EXPECT_EQ(scaler.output(), Size{});
  scaler.set_box({320, 320});
  std::string last;
  EXPECT_TRUE(comes("320x180 BGRx par 1/1", last)) << last;
}

// The window's size may change at any moment, also while a stream is being set up (a
// window is mapped and sized as its first video loads): no size change may break the
// stream, whichever thread it comes from and whenever it lands.
TEST_F(PictureScalerPipeline, SizeChangesDuringSetUpNeverBreakTheStream) {
  for (int run = 0; run < 40; ++run) {
    PictureScaler scaler;
    scaler.set_box({640, 480});
    std::atomic<bool> stop{false};
    std::thread resizer([&] {
      for (int i = 0; !stop; ++i) scaler.set_box({300 + (i * 37) % 500, 200 + (i * 53) % 400});
    });
    start(scaler, "video/x-raw,format=I420,width=1280,height=720,framerate=30/1");
    std::string last;
    for (int i = 0; i < 3; ++i) last = next_picture();
    stop = true;
    resizer.join();
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    std::string text;
    if (error) {
      GError* e = nullptr;
      gst_message_parse_error(error, &e, nullptr);
      text = e ? e->message : "?";
      if (e) g_error_free(e);
      gst_message_unref(error);
    }
    ASSERT_EQ(text, "") << "run " << run;
    ASSERT_NE(last, "(none)") << "run " << run;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }
}

// A replaced pipeline's filter no longer follows the box (it is being torn down, and the
// newest filter is the one shown).
TEST_F(PictureScalerPipeline, OnlyTheNewestFilterFollowsTheBox) {
  PictureScaler scaler;
  scaler.set_box({640, 360});
  start(scaler, "video/x-raw,format=I420,width=1280,height=720,framerate=30/1");
  EXPECT_EQ(next_picture(), "640x360 BGRx par 1/1");
  GstElement* newer = scaler.make_filter();
  ASSERT_NE(newer, nullptr);
  gst_object_unref(gst_object_ref_sink(newer));
  scaler.set_box({320, 180});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(next_picture(), "640x360 BGRx par 1/1");
}

}  // namespace
