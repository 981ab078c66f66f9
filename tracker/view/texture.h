// Texture upload with its format tables, a texture handle and a GLSL program. All calls need a
// current OpenGL context and run on the main thread.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"

// The pixel format to upload a sized internal format with: GL_RGB, GL_RGBA, GL_RED, GL_RG or
// GL_DEPTH_COMPONENT, and for the integer formats (…8UI, …16I, …32UI, …) the integer pixel
// formats GL_RGB_INTEGER, GL_RGBA_INTEGER, GL_RED_INTEGER, GL_RG_INTEGER, without which OpenGL
// refuses the upload. GL_INVALID_ENUM for a format outside the table.
GLenum baseFormatOf(GLenum internalFormat);
// The component type of a sized internal format (GL_UNSIGNED_BYTE, GL_FLOAT, ...), or GL_INVALID_ENUM.
GLenum pixelTypeOf(GLenum internalFormat);

// Uploads level 0 of a 2D texture on unit 0 (creating the name when it is 0) with tightly packed
// rows, clamp-to-edge wrapping and nearest filtering. False when OpenGL reports an error.
bool uploadTexture2D(GLuint& texture, GLenum internalFormat, int width, int height, GLenum format, GLenum type,
                     const void* pixels);
// Binds the texture on unit 0 (creating the name when it is 0) and sets its wrap modes.
void setTextureWrap(GLuint& texture, GLenum wrapS, GLenum wrapT);

// Owner of one texture name (0 = none).
class Texture2D {
 public:
  GLuint name = 0;

  Texture2D() = default;
  // Uploads pixels; after a failed upload the handle holds no name.
  Texture2D(GLenum internalFormat, int width, int height, GLenum format, GLenum type, const void* pixels);
  Texture2D(GLenum internalFormat, int width, int height, GLenum format, const void* pixels);  // type from the table
  Texture2D(GLenum internalFormat, int width, int height, const void* pixels);  // format and type from the tables
  explicit Texture2D(const Array2D<RGB8>& image);                               // GL_RGB8
  Texture2D(Texture2D&& other) noexcept;
  Texture2D& operator=(Texture2D&& other) noexcept;
  Texture2D(const Texture2D&) = delete;
  Texture2D& operator=(const Texture2D&) = delete;
  ~Texture2D();

  // Binds on the unit as GL_TEXTURE_1D, GL_TEXTURE_2D or GL_TEXTURE_3D (creating the name when 0).
  void bind(int unit, GLenum target = GL_TEXTURE_2D);
  void setMagFilter(GLenum filter);
  void setMinFilter(GLenum filter);
  void setWrap(GLenum wrapS, GLenum wrapT);
  // A level parameter such as GL_TEXTURE_WIDTH or GL_TEXTURE_HEIGHT.
  int levelParameter(GLenum parameter, int level = 0) const;
};

struct SamplerUniform {
  std::string name;
  GLenum type = 0;  // GL_SAMPLER_1D, GL_SAMPLER_2D, GL_SAMPLER_3D or GL_SAMPLER_CUBE
  int unit = 0;     // texture unit, in the order the samplers were found
};

// A linked GLSL program with its sampler uniforms. Errors are kept, never raised.
class ShaderProgram {
 public:
  GLuint program = 0;
  bool linked = false;
  std::string infoLog;  // the compile logs of failed shaders and the link log
  std::vector<SamplerUniform> samplers;

  ShaderProgram() = default;
  ShaderProgram(const std::string& vertexSource, const std::string& fragmentSource);
  // Reads both sources whole from files (empty text when a file cannot be read).
  static ShaderProgram fromFiles(const std::string& vertexPath, const std::string& fragmentPath);
  ShaderProgram(ShaderProgram&& other) noexcept;
  ShaderProgram& operator=(ShaderProgram&& other) noexcept;
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;
  ~ShaderProgram();

  void use() const;
  // Binds the texture (created when its name is 0) on the sampler's unit and sets the sampler
  // to it; prints "sampler %s does not exist!\n" for an unknown name and "wrong sampler type\n"
  // (then goes on) for a type mismatch. These and the setters leave the program in use.
  void bindSampler1D(const char* name, GLuint& texture);
  void bindSampler2D(const char* name, GLuint& texture);
  void bindSampler3D(const char* name, GLuint& texture);
  void setUniform(const char* name, int value);
  void setUniform(const char* name, float value);

 private:
  void bindSampler(const char* name, GLuint& texture, GLenum samplerType, GLenum target);
};

// The whole file, byte for byte; empty when it cannot be opened or fully read.
std::string readTextFile(const std::string& path);
