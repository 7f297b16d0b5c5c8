#include "UpdateRunTestSupport.h"

TEST_F(UpdateRunTest, Probe)
{
    const int rc = Perform();
    EXPECT_EQ(rc, 1);
    for (const auto& l : simTrace_) if (l.size() < 120) printf("%s\n", l.c_str()); else printf("%s...\n", l.substr(0,60).c_str());
}
