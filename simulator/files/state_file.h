// Checkpoints: an FMU's serialized state in a file, exactly the bytes
// fmi2SerializeFMUstate gives, nothing added, so that other FMI hosts read the
// same files.
#ifndef FMU_SIMULATOR_STATE_FILE_H
#define FMU_SIMULATOR_STATE_FILE_H

#include <string>
#include <vector>

// The bytes of the file; throws Failure for a file that cannot be read or is empty.
std::vector<char> readStateFile(const std::string& path);

// Writes the bytes to path. A regular file is replaced only once the new one
// is complete, so that a failed write keeps the previous checkpoint. Throws Failure.
void writeStateFile(const std::string& path, const std::vector<char>& bytes);

#endif
