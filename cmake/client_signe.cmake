# Signs a bundle of the main application's identity after its executable is
# built: the App Store leaf of the development keys, then the notary's ticket,
# as the relay requires of its client.
function(orvane_signer_client cible paquet)
  add_dependencies(${cible} orvane_signer)
  set(pki "${CMAKE_BINARY_DIR}/pki")
  get_filename_component(nom "${paquet}" NAME)
  add_custom_command(TARGET ${cible} POST_BUILD
    COMMAND "${ORVANE_BIN}/orvane-signer" sign --cert "${pki}/appstore.pem" --key "${pki}/appstore.key"
            --chain "${pki}/intermediaire.pem" --identifier com.quaderlin.orvane "${paquet}"
    COMMAND "${ORVANE_BIN}/orvane-signer" staple --cert "${pki}/notaire.pem" --key "${pki}/notaire.key"
            "${paquet}"
    COMMENT "Signing ${nom}"
    VERBATIM)
endfunction()
