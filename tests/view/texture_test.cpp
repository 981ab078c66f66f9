/*
 * Tests the view's OpenGL helpers: the tables that give a sized internal format its upload format
 * and pixel type, 2D texture uploads through a bare name or through the owning Texture2D handle,
 * and ShaderProgram's linking, sampler list, uniform setters and failure reporting. The table test
 * needs no context; every other test calls REQUIRE_GL_CONTEXT first and skips when there is no
 * display. Results are read back from GL with glGetTexImage, glGetTexParameteriv and glGetUniform*
 * and compared with what was uploaded or set. Several queries read whatever is currently bound, so
 * they rely on the helpers leaving their texture bound.
 */
#include "tracker/view/texture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/common/temp_dir.h"
#include "tests/view/gl_context.h"

TEST(FormatTables, SizedFormatsAndTheirUploadFormats) {
  // Each case gives an internal format, the base format it must upload with and its pixel type;
  // formats missing from the table give GL_INVALID_ENUM for both.
  struct Case {
    GLenum internal, base, type;
  } cases[] = {
      {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
      {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
      {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
      {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
      {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},  // integer formats upload as integers
      {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
      {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
      {GL_RG16I, GL_RG_INTEGER, GL_SHORT},
      {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
      {GL_R32I, GL_RED_INTEGER, GL_INT},
      {GL_RGB32F, GL_RGB, GL_FLOAT},
      {GL_RG32F, GL_RG, GL_FLOAT},
      {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
      {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
      {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
      {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
      {GL_RGB16F, GL_INVALID_ENUM, GL_INVALID_ENUM},  // not in the table
      {GL_RGB, GL_INVALID_ENUM, GL_INVALID_ENUM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseFormatOf(c.internal), c.base) << std::hex << c.internal;
    EXPECT_EQ(pixelTypeOf(c.internal), c.type) << std::hex << c.internal;
  }
}

TEST(Texture, RgbUploadReadsBackWithOddRowLengths) {
  REQUIRE_GL_CONTEXT();
  // 3 x 2 RGB pixels: rows of 9 bytes, which a row alignment of 4 would misread.
  const unsigned char pixels[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  GLuint name = 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // the upload must reset what others left behind
  // Left in effect, a row length of 7 pixels would start the second row 21 bytes in instead of 9.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
  // The name starts at zero, so the upload creates one and writes it back through the reference.
  ASSERT_TRUE(uploadTexture2D(name, GL_RGB8, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, pixels));
  EXPECT_NE(name, 0u);
  unsigned char back[18] = {};
  // Pack alignment 1 keeps the two 9-byte rows contiguous in the 18-byte read-back buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // This reads the current GL_TEXTURE_2D binding, so uploadTexture2D must leave its texture bound.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(back[i], pixels[i]);
  // Uploads must set clamp-to-edge wrapping and nearest filtering on both axes.
  GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
  EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(minFilter, GL_NEAREST);
  EXPECT_EQ(magFilter, GL_NEAREST);
  // A second upload into the same name keeps the name.
  const GLuint first = name;
  ASSERT_TRUE(uploadTexture2D(name, GL_RGB8, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixels));
  EXPECT_EQ(name, first);
  // The following query reads the current binding, so setTextureWrap leaves this name bound.
  setTextureWrap(name, GL_REPEAT, GL_MIRRORED_REPEAT);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
  EXPECT_EQ(wrapS, GL_REPEAT);
  EXPECT_EQ(wrapT, GL_MIRRORED_REPEAT);
  glDeleteTextures(1, &name);
}

TEST(Texture, IntegerFormatsUploadWithTheIntegerPixelFormats) {
  REQUIRE_GL_CONTEXT();
  const unsigned char pixels[8] = {0, 50, 100, 150, 200, 250, 7, 255};
  // Without explicit formats, the handle derives its upload format and type from the internal
  // format, so integer data go up as integers.
  Texture2D tex(GL_RGBA8UI, 2, 1, pixels);
  ASSERT_NE(tex.name, 0u);
  unsigned char back[8] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, tex.name);
  // An integer texture is read back with the integer pixel format as well.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, back);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i], pixels[i]);
  // With the plain pixel format OpenGL refuses the upload, and the handle keeps no name.
  Texture2D refused(GL_RGBA8UI, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  EXPECT_EQ(refused.name, 0u);
  const short s[3] = {-5, 0, 300};
  // Signed 16-bit data, including a negative value, for a signed integer format.
  Texture2D shorts(GL_RGB16I, 1, 1, s);
  EXPECT_NE(shorts.name, 0u);
}

TEST(Texture, HandleOwnsItsName) {
  REQUIRE_GL_CONTEXT();
  Array2D<RGB8> image(5, 3);
  // Channels reach at most 3·14 = 42 at i = 14, so every value fits in a byte.
  for (int i = 0; i < image.size(); ++i) image[i] = RGB8(i, 2 * i, 3 * i);
  GLuint name = 0;
  {
    Texture2D a(image);
    ASSERT_NE(a.name, 0u);
    // The texture takes the image's width and height.
    EXPECT_EQ(a.levelParameter(GL_TEXTURE_WIDTH), 5);
    EXPECT_EQ(a.levelParameter(GL_TEXTURE_HEIGHT), 3);
    Texture2D b(std::move(a));
    EXPECT_EQ(a.name, 0u);
    name = b.name;
    // A 1x1 single-channel texture takes only the first byte of the image data.
    Texture2D c(GL_R8, 1, 1, image.data());
    const GLuint old = c.name;
    // Move assignment deletes the target's own name before taking the source's.
    c = std::move(b);
    EXPECT_EQ(c.name, name);
    EXPECT_FALSE(glIsTexture(old));  // the target's old name is deleted
    c.setMagFilter(GL_LINEAR);
    GLint mag = 0;
    // The query reads the current binding, so setMagFilter binds c's texture.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(mag, GL_LINEAR);
    EXPECT_TRUE(glIsTexture(name));
  }
  // Leaving the scope destroyed c, the last owner, which deleted the name.
  EXPECT_FALSE(glIsTexture(name));
  Texture2D empty;
  // bind gives even a default-constructed handle a name.
  empty.bind(2);
  EXPECT_NE(empty.name, 0u);
}

namespace {

const char* kVertex = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
// Every uniform feeds the output, so the linker keeps all four active: two samplers of different
// types, a float and an int.
const char* kFragment =
    "#version 120\n"
    "uniform sampler2D image;\n"
    "uniform sampler3D volume;\n"
    "uniform float gain;\n"
    "uniform int mode;\n"
    "void main() {\n"
    "  gl_FragColor = gain * texture2D(image, vec2(0.5)) + texture3D(volume, vec3(0.5)) * float(mode);\n"
    "}\n";

}  // namespace

TEST(Shader, LinksAndListsItsSamplers) {
  REQUIRE_GL_CONTEXT();
  ShaderProgram p(kVertex, kFragment);
  ASSERT_TRUE(p.linked) << p.infoLog;
  // Only sampler uniforms are listed, and units are handed out in order, 0 then 1.
  ASSERT_EQ(p.samplers.size(), 2u);
  EXPECT_EQ(p.samplers[0].unit, 0);
  EXPECT_EQ(p.samplers[1].unit, 1);
  // The entry order follows the program's uniform enumeration, so the 2D sampler is looked up by
  // name.
  const SamplerUniform& image = p.samplers[0].name == "image" ? p.samplers[0] : p.samplers[1];
  EXPECT_EQ(image.type, static_cast<GLenum>(GL_SAMPLER_2D));
  GLuint tex = 0;
  // Errors from bindSampler2D and bindSampler3D go to stdout and are checked as text.
  testing::internal::CaptureStdout();
  // tex is zero here, so the bind creates a texture and writes its name back.
  p.bindSampler2D("image", tex);
  p.bindSampler2D("missing", tex);
  p.bindSampler3D("image", tex);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "sampler missing does not exist!\nwrong sampler type\n");
  EXPECT_NE(tex, 0u);
  GLint unit = -1;
  // The sampler uniform holds the unit recorded for it.
  glGetUniformiv(p.program, glGetUniformLocation(p.program, "image"), &unit);
  EXPECT_EQ(unit, image.unit);
  p.setUniform("gain", 0.5f);
  p.setUniform("mode", 3);
  GLfloat gain = 0;
  GLint mode = 0;
  glGetUniformfv(p.program, glGetUniformLocation(p.program, "gain"), &gain);
  glGetUniformiv(p.program, glGetUniformLocation(p.program, "mode"), &mode);
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(mode, 3);
  // The moved-from program gives up its name, and the new one keeps the linked flag.
  ShaderProgram moved(std::move(p));
  EXPECT_EQ(p.program, 0u);
  EXPECT_TRUE(moved.linked);
  glDeleteTextures(1, &tex);
  glUseProgram(0);
}

TEST(Shader, FailuresAreKeptNotRaised) {
  REQUIRE_GL_CONTEXT();
  // Compile and link errors are stored in infoLog instead of being thrown.
  ShaderProgram bad(kVertex, "#version 120\nvoid main() { gl_FragColor = undefinedThing; }\n");
  EXPECT_FALSE(bad.linked);
  EXPECT_FALSE(bad.infoLog.empty());
  // The log carries no terminating NUL copied from GL.
  EXPECT_EQ(bad.infoLog.find('\0'), std::string::npos);
  EXPECT_TRUE(bad.samplers.empty());
  // Unreadable files give an unlinked program rather than an error.
  ShaderProgram missing = ShaderProgram::fromFiles("/nonexistent/a.vert", "/nonexistent/a.frag");
  EXPECT_FALSE(missing.linked);
  // Sources read from files byte for byte.
  const TempDir dir("view_shader_");
  ASSERT_FALSE(dir.path.empty());
  const std::string vs = dir.file("v.glsl"), fs = dir.file("f.glsl");
  std::ofstream(vs) << kVertex;
  std::ofstream(fs) << kFragment;
  // readTextFile returns the written bytes unchanged.
  EXPECT_EQ(readTextFile(fs), kFragment);
  ShaderProgram fromFiles = ShaderProgram::fromFiles(vs, fs);
  EXPECT_TRUE(fromFiles.linked) << fromFiles.infoLog;
}
