# bash completion for brantle, brantle-sim and brantle-pack.
# Installed as /usr/share/bash-completion/completions/{brantle,brantle-sim,brantle-pack}.

# Completes one word of a comma list from the words given.
_brantle_list()
{
    local cur=$1; shift
    local done=${cur%"${cur##*,}"}
    COMPREPLY=($(compgen -P "$done" -W "$*" -- "${cur##*,}"))
}

_brantle()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -e|--execute|-i|--all-info|-I|--info|-x|--extract|--signature)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -f|--flags) _brantle_list "$cur" force tool crc checksum; return ;;
        -a|--align) _brantle_list "$cur" block-align page-align pad=0x; compopt -o nospace 2>/dev/null; return ;;
        -t|--type) COMPREPLY=($(compgen -W "none bin tool file nand-raw nand-oob nor script exe emmc" -- "$cur")); return ;;
        -p|--cypher-type) COMPREPLY=($(compgen -W "none cypher1 c1 7zip cypher2 c2 gzip cypher3 c3 cypher4 c4 AES DES" -- "$cur")); return ;;
        -d|--data-type) COMPREPLY=($(compgen -W "raw file" -- "$cur")); return ;;
        -o|--option|-y|--retry|-v|--verify) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version --execute --all-info --info --extract --flags --type
            --cypher-type --data-type --option --align --retry --verify --verbose --skipbad --reboot
            --background --kill --bin --simulate --discard --standalone --header --unpacker --readback
            --strict --signature --progress -e -i -I -x -f -t -p -d -o -a -y -v -V -s -r -h -k -b -m -z -q -g" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

_brantle_pack()
{
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=${COMP_WORDS[1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "create add block scramble unrle keygen sign verify --help --version" -- "$cur"))
        return
    fi
    case $prev in
        --type) COMPREPLY=($(compgen -W "none bin tool file nand-raw nand-oob nor script exe emmc" -- "$cur")); return ;;
        --cypher)
            if [ "$command" = scramble ]; then
                COMPREPLY=($(compgen -W "cypher3 cypher4 AES DES" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "none cypher1 c1 7zip cypher2 c2 gzip cypher3 c3 cypher4 c4 AES DES" -- "$cur"))
            fi
            return ;;
        --check) COMPREPLY=($(compgen -W "crc checksum" -- "$cur")); return ;;
        --data) COMPREPLY=($(compgen -W "raw file" -- "$cur")); return ;;
        --flags) [ "$command" = create ] || _brantle_list "$cur" force tool crc checksum; return ;;
        --format-version) COMPREPLY=($(compgen -W "3 4" -- "$cur")); return ;;
        --output|--key|--signature) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --id|--name|--version|--offset|--dev-id|--dev-name|--oem-name|--hw-id|--sw-id|--cid) return ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        case $command in
            create) options="--dev-id --dev-name --oem-name --version --hw-id --sw-id --cid --flags" ;;
            add|block) options="--type --id --name --version --cypher --check --offset --flags --data"
                [ "$command" = block ] && options="$options --output" ;;
            scramble) options="--cypher --format-version" ;;
            unrle) options="--output" ;;
            sign) options="--key --output" ;;
            verify) options="--key --signature" ;;
        esac
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _brantle brantle brantle-sim
complete -F _brantle_pack brantle-pack
