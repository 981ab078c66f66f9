/*
 * Wraps OpenGL textures and GLSL programs. uploadTexture2D resets all unpack state, binds on unit
 * 0 and reports success through glGetError. Texture2D owns one texture name: it deletes it on
 * failure, destruction or move-assignment, and a move leaves the source at name 0. ShaderProgram
 * compiles and links two shaders and collects every log into infoLog. After a successful link it
 * gives each 1D, 2D, 3D or cube sampler uniform its own texture unit, which bindSampler later
 * uses. All calls need a current context and change the active unit and bindings.
 */
#include "tracker/view/texture.h"

#include <cstdio>

#include "kernel/regular_file.h"

namespace {

struct FormatEntry {
  GLenum internal, base, type;
};

// Sized internal formats with their upload pixel format and component type. The integer
// formats upload with the _INTEGER pixel formats: with plain GL_RGB and friends OpenGL rejects
// them (GL_INVALID_OPERATION).
const FormatEntry kFormats[] = {
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGB8I, GL_RGB_INTEGER, GL_BYTE},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
    {GL_R8I, GL_RED_INTEGER, GL_BYTE},
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE},
    {GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGB16I, GL_RGB_INTEGER, GL_SHORT},
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT},
    {GL_R16I, GL_RED_INTEGER, GL_SHORT},
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT},
    {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
    {GL_RGB32I, GL_RGB_INTEGER, GL_INT},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
    {GL_R32I, GL_RED_INTEGER, GL_INT},
    {GL_RG32I, GL_RG_INTEGER, GL_INT},
    {GL_RGB32F, GL_RGB, GL_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
};

// Linear search. An unknown format gives null, which baseFormatOf and pixelTypeOf turn into
// GL_INVALID_ENUM, so the upload then fails with a GL error.
const FormatEntry* findFormat(GLenum internal) {
  for (const FormatEntry& f : kFormats)
    if (f.internal == internal) return &f;
  return nullptr;
}

void clearGLErrors() {
  // Drains errors left by earlier calls, so the check after glTexImage2D sees only its own. The
  // cap of 64 reads makes the loop always end.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Binds texture on unit 0 as a 2D texture, creating the name when it is 0.
void bindOnUnit0(GLuint& texture) {
  // The generated name is written back through the reference, so callers may pass a zero GLuint
  // and keep what they get.
  if (texture == 0) glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
}

}  // namespace

GLenum baseFormatOf(GLenum internalFormat) {
  const FormatEntry* f = findFormat(internalFormat);
  return f ? f->base : GL_INVALID_ENUM;
}

GLenum pixelTypeOf(GLenum internalFormat) {
  const FormatEntry* f = findFormat(internalFormat);
  return f ? f->type : GL_INVALID_ENUM;
}

void setTextureWrap(GLuint& texture, GLenum wrapS, GLenum wrapT) {
  bindOnUnit0(texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
}

bool uploadTexture2D(GLuint& texture, GLenum internalFormat, int width, int height, GLenum format, GLenum type,
                     const void* pixels) {
  clearGLErrors();
  bindOnUnit0(texture);
  // Resets every unpack parameter, so rows are read tightly packed from the start of pixels
  // whatever earlier code set. Alignment 1 lets RGB8 rows of any width, for example 5 × 3 = 15
  // bytes, upload without padding.
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type, pixels);
  // Read straight after the upload, before the parameter calls can add errors of their own.
  const bool uploaded = glGetError() == GL_NO_ERROR;
  // Clamping stops edge pixels from sampling the opposite edge.
  setTextureWrap(texture, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  // Nearest filtering without mipmaps. The default minification filter uses mipmaps, which a
  // single uploaded level would leave incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Success needs both the upload and the parameter calls to be free of errors.
  return uploaded && glGetError() == GL_NO_ERROR;
}

// --- Texture2D ---

Texture2D::Texture2D(GLenum internalFormat, int width, int height, GLenum format, GLenum type, const void* pixels) {
  // On failure the name is deleted and reset to 0, so an object holding name 0 marks a failed
  // upload.
  if (!uploadTexture2D(name, internalFormat, width, height, format, type, pixels)) {
    glDeleteTextures(1, &name);
    name = 0;
  }
}

// The type comes from the table; an unlisted internal format yields GL_INVALID_ENUM and a failed,
// empty texture.
Texture2D::Texture2D(GLenum internalFormat, int width, int height, GLenum format, const void* pixels)
    : Texture2D(internalFormat, width, height, format, pixelTypeOf(internalFormat), pixels) {}

Texture2D::Texture2D(GLenum internalFormat, int width, int height, const void* pixels)
    : Texture2D(internalFormat, width, height, baseFormatOf(internalFormat), pixelTypeOf(internalFormat), pixels) {}

// image.ptr is read as width × height packed RGB8 triples, which the alignment of 1 permits for
// any width.
Texture2D::Texture2D(const Array2D<RGB8>& image)
    : Texture2D(GL_RGB8, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, image.ptr) {}

// The source keeps name 0, so its destructor deletes nothing.
Texture2D::Texture2D(Texture2D&& other) noexcept : name(other.name) { other.name = 0; }

Texture2D& Texture2D::operator=(Texture2D&& other) noexcept {
  if (this != &other) {
    // Frees this object's own texture before taking the other's; the self check stops a self-move
    // from deleting the texture it keeps.
    if (name != 0) glDeleteTextures(1, &name);
    name = other.name;
    other.name = 0;
  }
  return *this;
}

Texture2D::~Texture2D() {
  if (name != 0) glDeleteTextures(1, &name);
}

void Texture2D::bind(int unit, GLenum target) {
  // Creates a name lazily, so binding an empty or failed texture binds a new texture with no
  // storage.
  if (name == 0) glGenTextures(1, &name);
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(target, name);
}

void Texture2D::setMagFilter(GLenum filter) {
  // Binds through bind(0), which also creates a name for an empty texture, then sets the parameter
  // on the GL_TEXTURE_2D binding of unit 0.
  bind(0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
}

void Texture2D::setMinFilter(GLenum filter) {
  bind(0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
}

// name is passed by reference, so a texture with name 0 gets one created here.
void Texture2D::setWrap(GLenum wrapS, GLenum wrapT) { setTextureWrap(name, wrapS, wrapT); }

int Texture2D::levelParameter(GLenum parameter, int level) const {
  GLint value = 0;
  glActiveTexture(GL_TEXTURE0);
  // Rebinds on unit 0 despite being const. With name 0 this binds the default texture rather than
  // creating one.
  glBindTexture(GL_TEXTURE_2D, name);
  // Example: levelParameter(GL_TEXTURE_WIDTH, 0) returns the width that was uploaded.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
  return value;
}

// --- ShaderProgram ---

namespace {

// Compiles one shader; appends its log to *log when compiling fails.
GLuint compileShader(GLenum kind, const std::string& source, std::string* log) {
  // The shader object is returned even when compiling fails; the failure then also shows at link
  // time.
  const GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  const GLint length = static_cast<GLint>(source.size());
  // The explicit length lets the whole string be passed without relying on a terminating zero.
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint size = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &size);
    // The reported length counts the terminating zero, which the loop below trims away.
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) glGetShaderInfoLog(shader, size, nullptr, &text[0]);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    *log += text;
  }
  return shader;
}

}  // namespace

std::string readTextFile(const std::string& path) {
  // Any read failure, including a file over the limit, returns an empty string with no other sign
  // of failure.
  std::string text;
  // A shader source of more than 16 MiB is no shader source.
  if (readRegularFile(path, 16LL << 20, text).status != FileStatus::ok) return std::string();
  return text;
}

ShaderProgram::ShaderProgram(const std::string& vertexSource, const std::string& fragmentSource) {
  // The program is created first, so even a failed build leaves a program name for the destructor
  // to delete.
  program = glCreateProgram();
  const GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, &infoLog);
  const GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, &infoLog);
  // Shaders are attached and linked even after a failed compile. linked then reports false, and
  // infoLog holds the compile logs and the link log.
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  linked = ok == GL_TRUE;
  GLint size = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &size);
  if (size > 0) {
    std::string text(static_cast<size_t>(size), '\0');
    glGetProgramInfoLog(program, size, nullptr, &text[0]);
    while (!text.empty() && text.back() == '\0') text.pop_back();  // the log without its terminating zero
    infoLog += text;
  }
  // Detaching and deleting right after the link frees the shader objects. The linked program keeps
  // its executable.
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  // Without a successful link no samplers are collected, so every bindSampler call reports a
  // missing sampler.
  if (!linked) return;
  GLint count = 0, longest = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  // One byte more than the longest name and at least 2, so every name fits together with its
  // terminator.
  std::vector<char> buffer(static_cast<size_t>(longest > 0 ? longest : 1) + 1, '\0');
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint arraySize = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &arraySize, &type,
                       buffer.data());
    // Only these four sampler types get units. Other sampler types, such as shadow or integer
    // samplers, are skipped and cannot be bound by name.
    if (type == GL_SAMPLER_1D || type == GL_SAMPLER_2D || type == GL_SAMPLER_3D || type == GL_SAMPLER_CUBE) {
      SamplerUniform s;
      // length excludes the terminator. An array sampler is stored under the name OpenGL reports
      // for it.
      s.name.assign(buffer.data(), static_cast<size_t>(length));
      s.type = type;
      // Units are handed out 0, 1, 2 and so on in discovery order, so no two samplers share a
      // unit.
      s.unit = static_cast<int>(samplers.size());
      samplers.push_back(s);
    }
  }
}

ShaderProgram ShaderProgram::fromFiles(const std::string& vertexPath, const std::string& fragmentPath) {
  return ShaderProgram(readTextFile(vertexPath), readTextFile(fragmentPath));
}

// The source keeps program 0, so its destructor deletes nothing.
ShaderProgram::ShaderProgram(ShaderProgram&& o) noexcept
    : program(o.program), linked(o.linked), infoLog(std::move(o.infoLog)), samplers(std::move(o.samplers)) {
  o.program = 0;
  o.linked = false;
}

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& o) noexcept {
  if (this != &o) {
    // Frees this object's own program first; the self check keeps a self-move from deleting the
    // program it keeps.
    if (program != 0) glDeleteProgram(program);
    program = o.program;
    linked = o.linked;
    infoLog = std::move(o.infoLog);
    samplers = std::move(o.samplers);
    o.program = 0;
    o.linked = false;
  }
  return *this;
}

ShaderProgram::~ShaderProgram() {
  if (program != 0) glDeleteProgram(program);
}

void ShaderProgram::use() const { glUseProgram(program); }

void ShaderProgram::bindSampler(const char* name, GLuint& texture, GLenum samplerType, GLenum target) {
  const SamplerUniform* found = nullptr;
  for (const SamplerUniform& s : samplers)
    if (s.name == name) found = &s;
  // A missing name only prints a message; nothing is bound and the texture handle is left
  // untouched.
  if (!found) {
    std::printf("sampler %s does not exist!\n", name);
    return;
  }
  // A type mismatch is only reported; the texture is still bound to that sampler's unit on the
  // given target.
  if (found->type != samplerType) std::printf("wrong sampler type\n");
  // Creates a name for a zero handle and writes it back. The texture stays the caller's, since
  // this class never deletes it.
  if (texture == 0) glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(found->unit));
  glBindTexture(target, texture);
  // glUniform applies to the program in use, so this program is made current first and stays
  // current afterwards.
  use();
  glUniform1i(glGetUniformLocation(program, name), found->unit);
}

void ShaderProgram::bindSampler1D(const char* name, GLuint& texture) {
  bindSampler(name, texture, GL_SAMPLER_1D, GL_TEXTURE_1D);
}
void ShaderProgram::bindSampler2D(const char* name, GLuint& texture) {
  bindSampler(name, texture, GL_SAMPLER_2D, GL_TEXTURE_2D);
}
void ShaderProgram::bindSampler3D(const char* name, GLuint& texture) {
  bindSampler(name, texture, GL_SAMPLER_3D, GL_TEXTURE_3D);
}

void ShaderProgram::setUniform(const char* name, int value) {
  use();
  // A name the program lacks gives location -1, which glUniform ignores without raising an error.
  glUniform1i(glGetUniformLocation(program, name), value);
}

void ShaderProgram::setUniform(const char* name, float value) {
  use();
  glUniform1f(glGetUniformLocation(program, name), value);
}
