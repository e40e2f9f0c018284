// Vectors, row tables and the copies between them.
#include "test_support.h"

namespace {

using Arrays = HostTest;

TEST_F(Arrays, VectorsComeFromThePoolWithTheirElementSize) {
    int *ints = arrayInt1(7);
    double *reals = array1(5);
    double *none = array1(0);

    const auto &log = fake().log();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(poolCall(7, 4), log[0].str());
    EXPECT_EQ(poolCall(5, 8), log[1].str());
    EXPECT_EQ(poolCall(0, 8), log[2].str());
    EXPECT_EQ(log[0].ptr, ints);
    EXPECT_EQ(log[1].ptr, reals);
    EXPECT_EQ(log[2].ptr, none);
}

struct TableShape {
    int nRows, nCols;
};

// Shown by its shape where a test is listed or fails, not by its bytes.
void PrintTo(const TableShape &s, std::ostream *os) { *os << s.nRows << "x" << s.nCols; }

class RowTable : public HostTest,
                 public ::testing::WithParamInterface<TableShape> {};

// Two pool requests, the block first; row i begins i * nCols elements into
// the block (every row at the block's address when nCols is 0).
TEST_P(RowTable, IsOneBlockThenTheRowPointers) {
    const TableShape s = GetParam();
    double **table = array2(s.nRows, s.nCols);

    const auto &log = fake().log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(poolCall(static_cast<std::size_t>(s.nRows) * s.nCols, 8),
              log[0].str());
    EXPECT_EQ(poolCall(s.nRows, sizeof(double *)), log[1].str());
    EXPECT_EQ(log[1].ptr, static_cast<void *>(table));
    double *block = static_cast<double *>(log[0].ptr);
    for (int i = 0; i < s.nRows; i++)
        EXPECT_EQ(block + static_cast<std::size_t>(i) * s.nCols, table[i])
            << "row " << i;
}

// Element (i, j) of the host's column-major matrix lands in row i, column j;
// flattening the table again gives the rows one after another.
TEST_P(RowTable, FromASourceMatrixAndBackIsTheTransposedLayout) {
    const TableShape s = GetParam();
    const int cells = s.nRows * s.nCols;
    std::vector<double> src(cells);
    for (int k = 0; k < cells; k++) src[k] = 100.0 + k;
    const std::vector<double> srcBefore = src;

    double **table = array2srce(src.data(), s.nRows, s.nCols);

    const auto &log = fake().log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(poolCall(cells, 8), log[0].str());
    EXPECT_EQ(poolCall(s.nRows, sizeof(double *)), log[1].str());
    double *block = static_cast<double *>(log[0].ptr);
    for (int i = 0; i < s.nRows; i++) {
        ASSERT_EQ(block + static_cast<std::size_t>(i) * s.nCols, table[i]);
        for (int j = 0; j < s.nCols; j++)
            EXPECT_EQ(src[i + j * s.nRows], table[i][j]) << i << "," << j;
    }
    EXPECT_EQ(srcBefore, src);

    std::vector<double> dst(cells + 1, -1.0);
    EXPECT_EQ(dst.data(), array2toVec(table, dst.data(), s.nRows, s.nCols));
    for (int i = 0; i < s.nRows; i++)
        for (int j = 0; j < s.nCols; j++)
            EXPECT_EQ(src[i + j * s.nRows], dst[i * s.nCols + j]) << i << "," << j;
    EXPECT_EQ(-1.0, dst[cells]) << "written past the last row";
    if (s.nRows == 1 || s.nCols == 1) {
        EXPECT_EQ(src, std::vector<double>(dst.begin(), dst.begin() + cells));
    }
    EXPECT_EQ(2u, fake().log().size()) << "the copy asked the host for something";
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowTable,
                         ::testing::Values(TableShape{3, 4}, TableShape{4, 3},
                                           TableShape{1, 5}, TableShape{5, 1},
                                           TableShape{0, 3}, TableShape{3, 0},
                                           TableShape{0, 0}),
                         [](const auto &info) {
                             return std::to_string(info.param.nRows) + "x" +
                                    std::to_string(info.param.nCols);
                         });

TEST_F(Arrays, RowCopyTakesTheFirstCountElementsOfOneRow) {
    double src[] = {1, 2, 3, 4, 5, 6};  // 2 rows, 3 columns
    double **table = array2srce(src, 2, 3);

    double dst[4] = {-1, -1, -1, -1};
    array2toArray1(table, dst, 1, 2);
    EXPECT_EQ(2.0, dst[0]);
    EXPECT_EQ(4.0, dst[1]);
    EXPECT_EQ(-1.0, dst[2]);

    array2toArray1(table, dst, 0, 3);
    EXPECT_EQ(1.0, dst[0]);
    EXPECT_EQ(3.0, dst[1]);
    EXPECT_EQ(5.0, dst[2]);
    EXPECT_EQ(-1.0, dst[3]);
}

// With nothing to copy neither the table nor dst is touched: a null table
// stands for one that must not be read.
TEST_F(Arrays, CountsBelowOneCopyNothing) {
    double dst[2] = {-1, -1};
    for (int count : {0, -1, -7}) {
        array2toArray1(nullptr, dst, 3, count);
        EXPECT_EQ(dst, array2toVec(nullptr, dst, count, 4));
        EXPECT_EQ(0.0, prodArray1(nullptr, nullptr, count));
    }
    double *row = dst;
    double **table = &row;
    EXPECT_EQ(dst, array2toVec(table, dst, 1, 0));
    EXPECT_EQ(dst, array2toVec(table, dst, 1, -2));
    EXPECT_EQ(-1.0, dst[0]);
    EXPECT_EQ(-1.0, dst[1]);
    EXPECT_TRUE(fake().log().empty());
}

TEST_F(Arrays, DotProductAddsTheProductsInAscendingOrder) {
    double a[] = {1, 2, 3};
    double b[] = {4, 5, 6};
    EXPECT_EQ(32.0, prodArray1(a, b, 3));
    EXPECT_EQ(14.0, prodArray1(a, a, 3));
    EXPECT_EQ(14.0, prodArray1(a, b, 2));

    // 0 + 1 + 1e16 rounds to 1e16, and - 1e16 leaves 0; from the other end
    // the sum would be 1.
    double big[] = {1, 1e16, -1e16};
    double ones[] = {1, 1, 1};
    EXPECT_TRUE(Same(prodArray1(big, ones, 3), 0.0));

    // The square of x = 1 + 2^-30 rounds to 1 + 2^-29 before it is added;
    // a fused multiply-add would leave 2^-60.
    const double x = 1 + std::ldexp(1.0, -30);
    double va[] = {1, x};
    double vb[] = {-(1 + std::ldexp(1.0, -29)), x};
    EXPECT_TRUE(Same(prodArray1(va, vb, 2), 0.0));
}

TEST_F(Arrays, HeapVectorAsksForEightBytesPerElement) {
    double *v = array1M(6);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ((std::vector<std::string>{heapCall(1, 48)}), fake().trace());
    EXPECT_EQ(fake().log()[0].ptr, v);
    EXPECT_EQ(1u, fake().liveHeapBlocks()) << "the caller owns the vector";
}

// Zero elements is a valid request, whatever the heap hands back for it.
TEST_F(Arrays, HeapVectorOfNoElementsIsNoFailure) {
    double *v = array1M(0);
    EXPECT_EQ(fake().log()[0].ptr, v);
    fake().zeroBytesGiveNull(true);
    EXPECT_EQ(nullptr, array1M(0));
    EXPECT_EQ((std::vector<std::string>{heapCall(1, 0), heapCall(2, 0)}),
              fake().trace());
}

TEST_F(Arrays, RefusedOrImpossibleHeapVectorStopsWithTheMessage) {
    fake().refuseHeapRequest(1);
    expectFailure([] { array1M(3); }, kOutOfMemoryMessage);
    EXPECT_EQ(fake().trace().back(), "fail(" + kOutOfMemoryMessage + ")");

    fake().reset();
    expectFailure([] { array1M(-1); }, kOutOfMemoryMessage);
    EXPECT_EQ(0u, fake().liveHeapBlocks());
    EXPECT_TRUE(fake().events(Op::PoolTake).empty());
}

}  // namespace
