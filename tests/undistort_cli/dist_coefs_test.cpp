/*
 * Checks readDistCoefs on a per-process temporary file. Each case rewrites the file, reads it back
 * and compares the status, and on Ok it also compares fx and k4. Removing the file afterwards
 * makes the last read report OpenFailed.
 */
#include "undistort/dist_coefs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Case {
  const char* text;
  DistCoefsStatus status;
  float fx, k4;  // checked when the status is Ok
};

TEST(DistCoefsFile, ReadsTheEightKeysInOrder) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("trebmix_coefs_" + std::to_string(getpid()) + ".txt")).string();
  // The keys must appear in order, starting at the first byte, and hex floats and text after k4
  // are taken. NaN, infinity, overflow and fx 0 or fy -2 give BadValues.
  const Case cases[] = {
      {"fx=800.5\nfy=801\ncx=959.5\ncy=539.5\nk1=0.1\nk2=-0.01\nk3=0.001\nk4=-1e-4\n", DistCoefsStatus::Ok, 800.5f,
       -1e-4f},
      {"fx= 2\n\n\nfy=\t3\r\ncx=1 cy=1k1=0k2=0\nk3=0\nk4=5 and anything after", DistCoefsStatus::Ok, 2, 5},
      {"fx=0x1p4\nfy=1\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\nk4=0", DistCoefsStatus::Ok, 16, 0},
      {" fx=1\nfy=1\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\nk4=0", DistCoefsStatus::ParseFailed, 0, 0},
      {"fx=1\nfy=1\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\n", DistCoefsStatus::ParseFailed, 0, 0},
      {"fx=1\nfy=1\ncy=0\ncx=0\nk1=0\nk2=0\nk3=0\nk4=0", DistCoefsStatus::ParseFailed, 0, 0},
      {"fx=1\nfy=1\ncx=0\ncy=0\nk1=x\nk2=0\nk3=0\nk4=0", DistCoefsStatus::ParseFailed, 0, 0},
      {"", DistCoefsStatus::ParseFailed, 0, 0},
      {"fx=1\nfy=1\ncx=0\ncy=0\nk1=nan\nk2=0\nk3=0\nk4=0", DistCoefsStatus::BadValues, 0, 0},
      {"fx=inf\nfy=1\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\nk4=0", DistCoefsStatus::BadValues, 0, 0},
      {"fx=1\nfy=1\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\nk4=1e39", DistCoefsStatus::BadValues, 0, 0},
      {"fx=0\nfy=1\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\nk4=0", DistCoefsStatus::BadValues, 0, 0},
      {"fx=1\nfy=-2\ncx=0\ncy=0\nk1=0\nk2=0\nk3=0\nk4=0", DistCoefsStatus::BadValues, 0, 0},
  };
  for (const Case& c : cases) {
    // Binary mode writes '\r' and any missing final newline exactly as given.
    std::ofstream(path, std::ios::binary) << c.text;
    DistCoefs coefs;
    EXPECT_EQ(readDistCoefs(path, coefs), c.status) << c.text;
    if (c.status == DistCoefsStatus::Ok) {
      EXPECT_EQ(coefs.fx, c.fx) << c.text;
      EXPECT_EQ(coefs.k4, c.k4) << c.text;
    }
  }
  std::remove(path.c_str());
  DistCoefs coefs;
  EXPECT_EQ(readDistCoefs(path, coefs), DistCoefsStatus::OpenFailed);
}

}  // namespace
