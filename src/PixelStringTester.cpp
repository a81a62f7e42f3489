/*
 * Folds the tester's state into three answers; anything besides -1 and 999 counts as running.
 */
#include "PixelStringTester.h"

CurrentBasedPixelCountPixelStringTester CurrentBasedPixelCountPixelStringTester::INSTANCE;

int CurrentBasedPixelCountPixelStringTester::getCurrentStatus() const {
    int s = state.load();
    if (s == NEVER_RUN)
        return 0;
    return s == ALL_GROUPS_DONE ? 2 : 1;
}
