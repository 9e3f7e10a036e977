# bash completion for gaugehost: commands, options, and module and output
# files. The words come from gaugehost itself (`gaugehost __complete
# [COMMAND]`: one line each, KIND<tab>NAMES<tab>VALUE), so a new command or
# option needs no change here.

# The command names, from gaugehost $1.
_gaugehost_commands() {
  "$1" __complete 2>/dev/null | awk -F'\t' '$1 == "command" { print $2 }'
}

# Completes a value of kind $1 for gaugehost $2: files (file:EXT|EXT...), a
# command name (command), or nothing (value: anything goes).
_gaugehost_value() {
  case $1 in
    file:*) _filedir "${1#file:}" ;;
    command) COMPREPLY=($(compgen -W "$(_gaugehost_commands "$2")" -- "$cur")) ;;
  esac
}

_gaugehost() {
  local cur prev words cword split
  _init_completion -s || return
  local tool=${words[0]} command="" i
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} != -* ]] && command=${words[i]} && break
  done

  if [[ -z $command && $cur != -* ]]; then
    COMPREPLY=($(compgen -W "$(_gaugehost_commands "$tool")" -- "$cur"))
    return
  fi
  local spec kind names value
  spec=$("$tool" __complete ${command:+"$command"} 2>/dev/null) || return

  # After an option that takes a value, that value; after --, positionals only.
  local options=() positional="" ended=""
  for ((i = 1; i < cword; i++)); do [[ ${words[i]} == -- ]] && ended=1; done
  while IFS=$'\t' read -r kind names value; do
    case $kind in
      option)
        if [[ -z $ended && " $names " == *" $prev "* && -n $value ]]; then
          _gaugehost_value "$value" "$tool"
          return
        fi
        options+=($names)
        ;;
      positional) [[ -z $positional ]] && positional=$value ;;
    esac
  done <<<"$spec"
  $split && return

  if [[ -z $ended && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
  else
    _gaugehost_value "$positional" "$tool"
  fi
} &&
  complete -F _gaugehost gaugehost
