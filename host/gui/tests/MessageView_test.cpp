#include "host/gui/MessageView.h"
#include <sstream>
#include <vector>
#include <gtest/gtest.h>

using vlm::MessageView;

namespace {

TEST(MessageView, NotifyAppendsUnchangedAndFlushShowsOnlyWhatIsPending)
{
    MessageView view;
    std::ostringstream os;
    std::vector<QString> shown;
    view.setOutputStream(&os);
    view.setOutputFunction([&shown](const QString& text) { shown.push_back(text); });

    view.notify("Applying ... ");
    EXPECT_EQ(view.pendingText(), "Applying ... ");
    EXPECT_TRUE(os.str().empty()); // nothing is shown before a flush
    view.flush();
    EXPECT_EQ(os.str(), "Applying ... ");
    view.notify("OK !\n");
    view.notify("");
    view.notify("second line");
    view.flush();

    EXPECT_EQ(os.str(), "Applying ... OK !\nsecond line"); // no line end added anywhere
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Applying ... ");
    EXPECT_EQ(shown[1], "OK !\nsecond line");
    EXPECT_EQ(view.text(), "Applying ... OK !\nsecond line");
    EXPECT_TRUE(view.pendingText().isEmpty());
    EXPECT_EQ(view.numFlushes(), 2);
}

TEST(MessageView, EmptyFlushIsCountedButShowsNothing)
{
    MessageView view;
    int calls = 0;
    view.setOutputFunction([&calls](const QString&) { ++calls; });
    view.flush();
    EXPECT_EQ(view.numFlushes(), 1);
    EXPECT_EQ(calls, 0);
}

TEST(MessageView, WritesUtf8AndWorksWithoutOutputs)
{
    MessageView view;
    view.notify(QString::fromUtf8("9.8 [m/s²]"));
    view.flush(); // no outputs chosen: the text stays readable, nothing breaks
    EXPECT_EQ(view.text(), QString::fromUtf8("9.8 [m/s²]"));

    std::ostringstream os;
    view.setOutputStream(&os);
    view.notify(QString::fromUtf8("ZMP ±2 mm"));
    view.flush();
    EXPECT_EQ(os.str(), "ZMP \xC2\xB1" "2 mm");
}

TEST(MessageView, ClearForgetsTextAndCountButKeepsOutputs)
{
    MessageView view;
    std::ostringstream os;
    view.setOutputStream(&os);
    view.notify("a");
    view.flush();
    view.notify("b");
    view.clear();
    EXPECT_TRUE(view.text().isEmpty());
    EXPECT_TRUE(view.pendingText().isEmpty());
    EXPECT_EQ(view.numFlushes(), 0);
    view.notify("c");
    view.flush();
    EXPECT_EQ(os.str(), "ac");
}

TEST(MessageView, MainInstanceIsOneObject)
{
    ASSERT_NE(MessageView::mainInstance(), nullptr);
    EXPECT_EQ(MessageView::mainInstance(), MessageView::mainInstance());
}

}  // namespace
