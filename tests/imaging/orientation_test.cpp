// Patient-position mapping and orientation labels. The reader's mapping from
// patient to world (one signed permutation per position) is written out here
// on its own, and both operations are checked against it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cocos2d.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isSliceInfo.h"

using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

struct Position {
    const char* name;
    int variant;
    int headFeet;
};

const Position kPositions[] = {
    {"HFS", 0, 0}, {"HFP", 1, 0}, {"HFDR", 2, 0}, {"HFDL", 3, 0},
    {"FFS", 0, 1}, {"FFP", 1, 1}, {"FFDR", 2, 1}, {"FFDL", 3, 1},
};

// Patient (x left, y back, z head) into the world, as the reader maps it.
Vec3 patientToWorld(const std::string& position, const Vec3& p)
{
    if (position == "HFS") return Vec3(p.x, p.z, -p.y);
    if (position == "HFP") return Vec3(-p.x, p.z, p.y);
    if (position == "HFDR") return Vec3(p.y, p.z, p.x);
    if (position == "HFDL") return Vec3(-p.y, p.z, -p.x);
    if (position == "FFS") return Vec3(-p.x, -p.z, -p.y);
    if (position == "FFP") return Vec3(p.x, -p.z, p.y);
    if (position == "FFDR") return Vec3(-p.y, -p.z, p.x);
    return Vec3(p.y, -p.z, -p.x);  // FFDL
}

std::string label(const char out[12], int edge)
{
    return std::string(out + edge * 3);
}

}  // namespace

TEST(PatientPosition, WorldToPatientUndoesTheReadersMapping)
{
    const Vec3 patient(1.5f, -2.25f, 4.0f);
    for (const Position& position : kPositions) {
        isSliceInfo slice;
        slice.positionVariant = position.variant;
        slice.headFeet = position.headFeet;
        Vec3 v = patientToWorld(position.name, patient);
        slice.applyPatientPosition(v);
        EXPECT_EQ(v, patient) << position.name;

        Vec3 w = patientToWorld(position.name, patient);
        applyPatientPosition(&slice, w);
        EXPECT_EQ(w, patient) << position.name;
    }

    // Unknown head/feet and variants outside 1..3 read as head first supine.
    Vec3 v = patientToWorld("HFS", patient);
    worldToPatient(2, 2, v);
    EXPECT_EQ(v, patient);
    v = patientToWorld("FFS", patient);
    worldToPatient(1, 7, v);
    EXPECT_EQ(v, patient);
}

TEST(OrientationLabels, AxialHeadFirstSupine)
{
    char out[12];
    std::memset(out, 'x', sizeof(out));
    computeOrientationLabels(Vec3(1, 0, 0), Vec3(0, 0, -1), out, 0, 0);
    EXPECT_EQ(label(out, 0), "A");
    EXPECT_EQ(label(out, 1), "L");
    EXPECT_EQ(label(out, 2), "P");
    EXPECT_EQ(label(out, 3), "R");
    for (int i : {2, 5, 8, 11}) {
        EXPECT_EQ(out[i], 0);
    }
}

TEST(OrientationLabels, NameThePatientDirectionsInEveryPosition)
{
    // For each position, a slice whose row runs to one patient direction and
    // whose column runs to another is labelled with those directions.
    struct Direction {
        Vec3 patient;
        char letter;
        char opposite;
    };
    const Direction directions[] = {
        {Vec3(1, 0, 0), 'L', 'R'}, {Vec3(-1, 0, 0), 'R', 'L'}, {Vec3(0, 1, 0), 'P', 'A'},
        {Vec3(0, -1, 0), 'A', 'P'}, {Vec3(0, 0, 1), 'S', 'I'}, {Vec3(0, 0, -1), 'I', 'S'},
    };
    for (const Position& position : kPositions) {
        for (const Direction& row : directions) {
            for (const Direction& column : directions) {
                if (std::fabs(row.patient.dot(column.patient)) > 0.0f) {
                    continue;
                }
                char out[12];
                computeOrientationLabels(patientToWorld(position.name, row.patient),
                                         patientToWorld(position.name, column.patient), out, position.headFeet,
                                         position.variant);
                const std::string where = std::string(position.name) + " row " + row.letter + " column " +
                                          column.letter;
                EXPECT_EQ(label(out, 0), std::string(1, column.opposite)) << where;
                EXPECT_EQ(label(out, 1), std::string(1, row.letter)) << where;
                EXPECT_EQ(label(out, 2), std::string(1, column.letter)) << where;
                EXPECT_EQ(label(out, 3), std::string(1, row.opposite)) << where;
            }
        }
    }
}

TEST(OrientationLabels, ObliqueDirections)
{
    char out[12];
    // HFS: world (x, y, z) = patient (L, S, A). A column direction mostly
    // towards the feet and a little anterior gives two-letter labels.
    computeOrientationLabels(Vec3(1, 0, 0), Vec3(0, -0.9f, 0.3f), out, 0, 0);
    EXPECT_EQ(label(out, 0), "SP");
    EXPECT_EQ(label(out, 2), "IA");
    EXPECT_EQ(label(out, 1), "L");

    // Components below 0.00001 count as zero.
    computeOrientationLabels(Vec3(1, 0.000009f, 0), Vec3(0, -1, 0), out, 0, 0);
    EXPECT_EQ(label(out, 1), "L");
    EXPECT_EQ(label(out, 3), "R");

    // A row with two equal largest components: ranked x first, it would lead
    // with the column label's own letter, so its letters swap.
    // Column (1, -1, 0) / sqrt 2 gives top "RS" and bottom "LI"; the row
    // (1, 1, 0) / sqrt 2 gives "LS" before the swap.
    const float h = std::sqrt(0.5f);
    computeOrientationLabels(Vec3(h, h, 0), Vec3(h, -h, 0), out, 0, 0);
    EXPECT_EQ(label(out, 0), "RS");
    EXPECT_EQ(label(out, 2), "LI");
    EXPECT_EQ(label(out, 1), "SL");
    EXPECT_EQ(label(out, 3), "IR");

    // The same row without a clash keeps its order.
    computeOrientationLabels(Vec3(h, h, 0), Vec3(0, 0, -1), out, 0, 0);
    EXPECT_EQ(label(out, 0), "A");
    EXPECT_EQ(label(out, 1), "LS");
    EXPECT_EQ(label(out, 3), "RI");
}
