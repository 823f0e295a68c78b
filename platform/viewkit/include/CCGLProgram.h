#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include "CCGL.h"
#include "CCMath.h"
#include "CCRef.h"

NS_CC_BEGIN

class Texture2D;

// A linked vertex + fragment shader pair. Attributes are bound to fixed
// slots before linking (a_position 0, a_color 1, a_texCoord 2); the samplers
// CC_Texture0..CC_Texture3 are set to texture units 0..3 once after linking.
// Without a GL context the sources are kept and nothing is compiled.
class CC_DLL GLProgram : public Ref
{
public:
    enum { VERTEX_ATTRIB_POSITION = 0, VERTEX_ATTRIB_COLOR = 1, VERTEX_ATTRIB_TEX_COORD = 2 };

    static const char* SHADER_NAME_POSITION_TEXTURE_COLOR;
    static const char* SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP;
    static const char* SHADER_NAME_POSITION_COLOR;
    static const char* SHADER_NAME_POSITION_COLOR_NO_MVP;
    static const char* SHADER_NAME_POSITION_LENGTH_TEXTURE_COLOR;
    static const char* SHADER_NAME_POSITION_COLOR_TEXASPOINTSIZE;
    static const char* SHADER_NAME_POSITION_U_COLOR;
    static const char* SHADER_NAME_LABEL_NORMAL;

    static const char* ATTRIBUTE_NAME_POSITION;
    static const char* ATTRIBUTE_NAME_COLOR;
    static const char* ATTRIBUTE_NAME_TEX_COORD;

    // Null when the sources do not compile or link (the log says why).
    static GLProgram* createWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray);
    bool initWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray);

    GLuint getProgram() const { return _program; }
    void use();
    // -1 when the program has no such active uniform.
    GLint getUniformLocation(const std::string& name) const;
    GLint getAttribLocation(const std::string& name) const;
    // CC_PMatrix (the projection of the command being drawn), CC_MVMatrix
    // (modelView) and CC_MVPMatrix, where the program declares them.
    void setUniformsForBuiltins(const Mat4& modelView);
    void setUniformsForBuiltins();

    void setUniformLocationWith1i(GLint location, GLint i1);
    void setUniformLocationWith1f(GLint location, GLfloat f1);
    void setUniformLocationWith2f(GLint location, GLfloat f1, GLfloat f2);
    void setUniformLocationWith4f(GLint location, GLfloat f1, GLfloat f2, GLfloat f3, GLfloat f4);
    void setUniformLocationWithMatrix4fv(GLint location, const GLfloat* matrixArray, unsigned int numberOfMatrices);

    const std::string& getVertexSource() const { return _vertSource; }
    const std::string& getFragmentSource() const { return _fragSource; }

protected:
    GLProgram() = default;
    ~GLProgram() override;
    bool compile(GLuint* shader, GLenum type, const std::string& source);

    GLuint _program = 0;
    std::string _vertSource, _fragSource;
    std::unordered_map<std::string, GLint> _uniforms;
    GLint _locP = -1, _locMV = -1, _locMVP = -1;
};

// The built-in programs by name, made on first request.
class CC_DLL GLProgramCache : public Ref
{
public:
    static GLProgramCache* getInstance();
    static void destroyInstance();

    GLProgram* getGLProgram(const std::string& key);
    void addGLProgram(GLProgram* program, const std::string& key);
    // Drops every program (their GL objects go with the context).
    void purge();

private:
    GLProgramCache() = default;
    ~GLProgramCache() override;
    std::map<std::string, GLProgram*> _programs;
};

// A program with uniform values that are set each time it is applied.
class CC_DLL GLProgramState : public Ref
{
public:
    static GLProgramState* create(GLProgram* program);
    static GLProgramState* getOrCreateWithGLProgram(GLProgram* program);
    static GLProgramState* getOrCreateWithGLProgramName(const std::string& name);

    GLProgram* getGLProgram() const { return _program; }
    void setGLProgram(GLProgram* program);

    // use(), the built-in matrices, then every stored uniform.
    void apply(const Mat4& modelView);
    void applyGLProgram(const Mat4& modelView);
    void applyUniforms();

    void setUniformInt(const std::string& name, int value);
    void setUniformFloat(const std::string& name, float value);
    void setUniformVec2(const std::string& name, const Vec2& value);
    void setUniformVec3(const std::string& name, const Vec3& value);
    void setUniformVec4(const std::string& name, const Vec4& value);
    void setUniformMat4(const std::string& name, const Mat4& value);
    // Binds the texture to the unit and sets the sampler to it.
    void setUniformTexture(const std::string& name, GLuint textureId, int unit);
    void setUniformTexture(const std::string& name, Texture2D* texture, int unit);

    size_t getUniformCount() const { return _uniforms.size(); }
    // Appends the program and every stored uniform value as bytes (two
    // states that append the same bytes draw alike).
    void appendSignature(std::string& out) const;
    // The stored value of a uniform (for tests), NaN when it has none.
    float getUniformFloat(const std::string& name) const;

protected:
    GLProgramState() = default;
    ~GLProgramState() override;

    struct Uniform
    {
        enum Kind { INT, FLOAT, VEC2, VEC3, VEC4, MAT4, TEXTURE } kind = FLOAT;
        float v[16] = {0};
        int i = 0;
        GLuint texture = 0;
    };
    GLProgram* _program = nullptr;
    std::map<std::string, Uniform> _uniforms;
};

NS_CC_END
