// Reference counts, lock records and the attribute-list walker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egl_common.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace {

// ---- reference counts ---------------------------------------------------------------

enum Op { kAdd, kRelease, kDestroy };

// One call on the counter and what must hold right after it. The steps of a case share one
// counter, so the expected values depend on the steps before.
struct RefStep {
    Op op;
    bool result;   // verdict of release / destroy (ignored for add)
    int16_t count; // count afterwards
};

// A named sequence that starts from a freshly initialised counter with no reference.
struct RefCase {
    const char *name;
    std::vector<RefStep> steps;
};

// GoogleTest finds this overload by argument type and prints the case name for a failing parameter
// instead of a dump of its bytes.
void PrintTo(const RefCase &c, std::ostream *os) { *os << c.name; }

class RefCountTest : public ::testing::TestWithParam<RefCase> {};

// Runs the whole sequence on one counter. In DestroyWhileHeldThenRelease the add gives 1, the
// destroy returns false because that reference is still out, and the release that reaches 0
// returns true, telling its caller to free.
TEST_P(RefCountTest, Verdicts) {
    EGLRefCount ref;
    eglInitRefCount(&ref);
    const std::vector<RefStep> &steps = GetParam().steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        bool verdict = false;
        switch (steps[i].op) {
        case kAdd:
            eglAddRef(&ref);
            break;
        case kRelease:
            verdict = eglReleaseRef(&ref);
            break;
        case kDestroy:
            verdict = eglDestroyRef(&ref);
            break;
        }
        if (steps[i].op != kAdd) {
            EXPECT_EQ(verdict, steps[i].result);
        }
        // Checked after adds too, so a wrong count is reported at the step that caused it and not
        // at a later verdict.
        EXPECT_EQ(ref.count.load(), steps[i].count);
    }
}

// Each sequence contains exactly one true verdict, at the call that first finds both destruction
// asked for and no reference left, whichever of the two came last. The lambda turns the names into
// test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RefCountTest,
    ::testing::Values(
        RefCase{"ReleaseLastWithoutDestroyThenDestroy", {{kAdd, false, 1}, {kRelease, false, 0}, {kDestroy, true, 0}}},
        RefCase{"DestroyWhileHeldThenRelease", {{kAdd, false, 1}, {kDestroy, false, 1}, {kRelease, true, 0}}},
        RefCase{"DestroyUnheld", {{kDestroy, true, 0}}},
        RefCase{"OnlyTheLastReleaseFrees",
                {{kAdd, false, 1}, {kAdd, false, 2}, {kDestroy, false, 2}, {kRelease, false, 1}, {kRelease, true, 0}}},
        // A release with no reference left keeps the count at 0 and never
        // says "free" a second time.
        RefCase{"NoCountBelowZero",
                {{kDestroy, true, 0}, {kRelease, false, 0}, {kRelease, false, 0}, {kAdd, false, 1}}}),
    [](const ::testing::TestParamInfo<RefCase> &info) { return std::string(info.param.name); });

// ---- lock records ---------------------------------------------------------------------

EGLMutexRef *newLock() {
    // The record has to come from the os heap, because the release and destroy calls under test
    // free the record itself and the tests measure that through the live heap count.
    auto *ref = static_cast<EGLMutexRef *>(os_calloc(1, sizeof(EGLMutexRef)));
    eglInitRefCount(&ref->ref);
    EXPECT_TRUE(egliInitMutex(ref));
    // Handed out unlocked and with a count of 0: a caller that wants a reference must add it.
    return ref;
}

TEST(MutexRef, TheLastHolderOfADestroyedRecordFreesIt) {
    // Taken before the lock is made, so heap + 1 below means the record is still live and heap
    // means it is gone.
    int64_t heap = vrltest_os_heap_live();
    EGLMutexRef *ref = newLock();
    // Two holders; destruction is asked for while both hold it.
    egliGetMutex(ref);
    // Each lock is paired with a reference, since eglReleaseMutexRef gives back one of both. The
    // count goes 2, then 1 with a false verdict, then 0 with true and the record freed.
    eglAddRef(&ref->ref);
    egliGetMutex(ref); // recursive: the holder takes it again
    eglAddRef(&ref->ref);
    EXPECT_TRUE(eglDestroyRef(&ref->ref) == false);
    EXPECT_FALSE(eglReleaseMutexRef(ref));
    EXPECT_EQ(vrltest_os_heap_live(), heap + 1);
    EXPECT_TRUE(eglReleaseMutexRef(ref));
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

TEST(MutexRef, DestroyFreesAnUnheldRecordAtOnce) {
    int64_t heap = vrltest_os_heap_live();
    EGLMutexRef *ref = newLock();
    // Locked but without a counted reference, so the count is 0 and the destroy below need not
    // wait for a release. The pointer is dead afterwards.
    egliGetMutex(ref);
    eglDestroyMutexRef(ref);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
}

TEST(MutexRef, NullRecordsAreIgnoredAndInitFailsWithoutAMutex) {
    EXPECT_FALSE(egliInitMutex(nullptr));
    egliGetMutex(nullptr);
    egliReleaseMutex(nullptr);
    EXPECT_FALSE(eglReleaseMutexRef(nullptr));
    eglDestroyMutexRef(nullptr);
    eglFreeMutex(nullptr);

    EGLMutexRef ref{};
    // Makes the next mutex creation fail; the null calls above must not be mixed up with this
    // failure path, which gets a real, zeroed record.
    vrltest_fail_nth(VRLTEST_OP_OS_MUTEX_CREATE, 1);
    EXPECT_FALSE(egliInitMutex(&ref));
    EXPECT_EQ(ref.mutex, nullptr);
}

// ---- the lookup protocol (single thread; the waiting case is in the threads test) ----

struct TestRecord {
    uintptr_t handle;
    TestRecord *next;
    EGLMutexRef *lock;
};

struct TestList {
    TestRecord *head;
};

// The lookup sees owner and records only as void pointers, so these callbacks must cast to exactly
// the types that the tests pass in with kOps.
void *listFirst(void *owner) { return static_cast<TestList *>(owner)->head; }
// A null result ends the walk.
void *listNext(void *record) { return static_cast<TestRecord *>(record)->next; }
bool listMatches(void *record, uintptr_t handle) { return static_cast<TestRecord *>(record)->handle == handle; }
EGLMutexRef *listLockOf(void *record) { return static_cast<TestRecord *>(record)->lock; }
const EGLiListOps kOps = {listFirst, listNext, listMatches, listLockOf};

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_lock_ = newLock();
        // Handle h sits at index h - 1 and links to index h: handle 1 is records_[0] and points to
        // records_[1], while handle 3 ends the list. Each record has its own lock with a count of
        // 0.
        for (uintptr_t h = 1; h <= 3; ++h)
            records_[h - 1] = TestRecord{h, h < 3 ? &records_[h] : nullptr, newLock()};
        list_.head = &records_[0];
    }
    void TearDown() override {
        // Locks are freed directly and not through their counts, because the destroy-pending test
        // leaves a reference on one of them.
        for (TestRecord &r : records_)
            if (r.lock)
                eglFreeMutex(r.lock);
        eglFreeMutex(list_lock_);
    }
    EGLMutexRef *list_lock_ = nullptr;
    TestRecord records_[3] = {};
    TestList list_{};
};

TEST_F(LookupTest, FindsByWholeHandleAndReturnsItLockedWithAReference) {
    auto *found = static_cast<TestRecord *>(egliLookupLocked(list_lock_, &kOps, &list_, 2));
    ASSERT_EQ(found, &records_[1]);
    EXPECT_EQ(found->lock->ref.count.load(), 1);
    // False although the count drops to 0: nobody asked for destruction, so the lock stays usable
    // for the next lookup.
    EXPECT_FALSE(eglReleaseMutexRef(found->lock));
    EXPECT_EQ(found->lock->ref.count.load(), 0);

    if (orvtest::kWidePointers) { // the whole handle, not its low 32 bits
        // The low half of 0x100000002 is 2, so a comparison cut to 32 bits would wrongly return
        // records_[1].
        EXPECT_EQ(egliLookupLocked(list_lock_, &kOps, &list_, orvtest::wideWord(0x100000002)), nullptr);
    }
    EXPECT_EQ(egliLookupLocked(list_lock_, &kOps, &list_, 0), nullptr);
    EXPECT_EQ(egliLookupLocked(nullptr, &kOps, &list_, 2), nullptr);
}

TEST_F(LookupTest, ADestroyPendingLockIsNotFoundAndLeftAsItWas) {
    // This reference makes the destroy below only mark the lock; without it the count would be 0
    // and the verdict would be true.
    eglAddRef(&records_[2].lock->ref); // some holder keeps it
    (void)eglDestroyRef(&records_[2].lock->ref);
    EXPECT_EQ(egliLookupLocked(list_lock_, &kOps, &list_, 3), nullptr);
    // Any reference the lookup takes on its way must be given back, leaving just the holder's.
    EXPECT_EQ(records_[2].lock->ref.count.load(), 1);
}

// ---- the attribute-list walker ---------------------------------------------------------

bool acceptEven(EGLAttrib value) { return value % 2 == 0; }

// Indexes into the values array; kSlots is its length and must stay last.
enum Slot : uint8_t { kVersion, kPriority, kWidth, kEven, kSlots };

// Each row gives name, slot, error, lowest and highest value, and an optional check. A low bound
// above the high one, as in 1 to 0, refuses every value. Where a check is given it decides instead
// of the range: 8 passes for EGL_HEIGHT despite the bounds 0 and 0.
const EGLiAttribRule kRules[] = {
    {EGL_CONTEXT_CLIENT_VERSION, kVersion, EGL_BAD_MATCH, 1, 3, nullptr},
    {EGL_CONTEXT_PRIORITY_LEVEL_IMG, kPriority, EGL_BAD_ATTRIBUTE, 0x3101, 0x3103, nullptr},
    {EGL_WIDTH, kWidth, EGL_BAD_ATTRIBUTE, 0, 0x7FFFFFFF, nullptr},
    {EGL_HEIGHT, kEven, EGL_BAD_PARAMETER, 0, 0, acceptEven},
    {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 1, 0, nullptr}, // never
    {EGL_VG_ALPHA_FORMAT, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
};
// The last member is the error for a name that no row lists.
const EGLiAttribTable kTable = {kRules, sizeof kRules / sizeof kRules[0], EGL_BAD_ATTRIBUTE};

struct WalkCase {
    const char *name;
    std::vector<EGLint> list; // empty: a null list
    EGLint error;
    // Name of the pair that stopped the walk, or EGL_NONE on success.
    EGLint offending;
    std::vector<EGLAttrib> values; // after the walk, from defaults {1, 0x3102, 0, 0}
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class WalkerTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkerTest, FirstOffendingPairDecides) {
    const WalkCase &c = GetParam();
    EGLAttrib values[kSlots] = {1, 0x3102, 0, 0};
    // An empty vector's data() need not be null, so the null list is passed explicitly.
    EGLiAttribResult r = egliParseAttribs(c.list.empty() ? nullptr : c.list.data(), &kTable, values);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.name, c.offending);
    // Compares every slot, so pairs stored before the offender must remain and nothing else may
    // change.
    EXPECT_EQ(std::vector<EGLAttrib>(values, values + kSlots), c.values);
}

// In StopsAtFirstOffender 0x3101 is stored, then the odd height 3 ends the walk with
// EGL_BAD_PARAMETER. The version 9 behind it is never judged, so its EGL_BAD_MATCH does not
// appear.
INSTANTIATE_TEST_SUITE_P(
    Lists, WalkerTest,
    ::testing::Values(
        WalkCase{"NullIsEmpty", {}, EGL_SUCCESS, EGL_NONE, {1, 0x3102, 0, 0}},
        WalkCase{"OnlyNone", {EGL_NONE}, EGL_SUCCESS, EGL_NONE, {1, 0x3102, 0, 0}},
        WalkCase{"LastValueWins",
                 {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_CLIENT_VERSION, 3, EGL_HEIGHT, 8, EGL_NONE},
                 EGL_SUCCESS,
                 EGL_NONE,
                 {3, 0x3102, 0, 8}},
        WalkCase{"RangeError",
                 {EGL_CONTEXT_CLIENT_VERSION, 4, EGL_NONE},
                 EGL_BAD_MATCH,
                 EGL_CONTEXT_CLIENT_VERSION,
                 {1, 0x3102, 0, 0}},
        // Negative values are compared unsigned: above every small range.
        WalkCase{"NegativeIsOutOfRange", {EGL_WIDTH, -1, EGL_NONE}, EGL_BAD_ATTRIBUTE, EGL_WIDTH, {1, 0x3102, 0, 0}},
        WalkCase{"StopsAtFirstOffender",
                 {EGL_CONTEXT_PRIORITY_LEVEL_IMG, 0x3101, EGL_HEIGHT, 3, EGL_CONTEXT_CLIENT_VERSION, 9, EGL_NONE},
                 EGL_BAD_PARAMETER,
                 EGL_HEIGHT,
                 {1, 0x3101, 0, 0}},
        WalkCase{"UnknownName", {EGL_WIDTH, 5, 0x1234, 0, EGL_NONE}, EGL_BAD_ATTRIBUTE, 0x1234, {1, 0x3102, 5, 0}},
        WalkCase{"RefusedAlways",
                 {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, 1, EGL_NONE},
                 EGL_BAD_ATTRIBUTE,
                 EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                 {1, 0x3102, 0, 0}},
        WalkCase{"AnyValueCheckedOnly", {EGL_VG_ALPHA_FORMAT, -7, EGL_NONE}, EGL_SUCCESS, EGL_NONE, {1, 0x3102, 0, 0}}),
    [](const ::testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });

TEST(Walker, AttribListsCompareWholeWords) {
    ORVANE_SKIP_WITHOUT_WIDE_POINTERS(); // an EGLAttrib is 32 bits there
    EGLAttrib values[kSlots] = {1, 0x3102, 0, 0};
    // A name that is EGL_WIDTH only in its low 32 bits is unknown; a value
    // above 32 bits is out of EGL_WIDTH's range.
    const EGLAttrib wide_name[] = {static_cast<EGLAttrib>(orvtest::wideWord(0x100000000ull + EGL_WIDTH)), 1, EGL_NONE};
    // Cut to 32 bits this would read as EGL_WIDTH with value 1 and succeed.
    EXPECT_EQ(egliParseAttribList(wide_name, &kTable, values).error, EGL_BAD_ATTRIBUTE);
    const EGLAttrib wide_value[] = {EGL_WIDTH, static_cast<EGLAttrib>(orvtest::wideWord(0x100000001ull)), EGL_NONE};
    // Cut to 32 bits the value would be 1, which is within range.
    EXPECT_EQ(egliParseAttribList(wide_value, &kTable, values).error, EGL_BAD_ATTRIBUTE);
    const EGLAttrib ok[] = {EGL_WIDTH, 640, EGL_NONE};
    EGLiAttribResult r = egliParseAttribList(ok, &kTable, values);
    EXPECT_EQ(r.error, EGL_SUCCESS);
    EXPECT_EQ(values[kWidth], 640);
    // One bit per slot that the list set: kWidth is 2, so the mask is 4.
    EXPECT_EQ(r.seen, uint64_t{1} << kWidth);
    EXPECT_EQ(egliParseAttribList(nullptr, &kTable, values).error, EGL_SUCCESS);
}

// Null and a list that starts with EGL_NONE both count as empty; a single pair is enough to make
// it non-empty.
TEST(Walker, EmptyListTest) {
    const EGLint none[] = {EGL_NONE};
    const EGLint one[] = {EGL_WIDTH, 1, EGL_NONE};
    EXPECT_EQ(eglIsEmptyList(nullptr), EGL_TRUE);
    EXPECT_EQ(eglIsEmptyList(none), EGL_TRUE);
    EXPECT_EQ(eglIsEmptyList(one), EGL_FALSE);
}

} // namespace
